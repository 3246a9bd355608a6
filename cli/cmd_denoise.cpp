// velmora-cli denoise / batch / presets: the application's full-image run and
// saver without a window.
#include "BatchPlan.h"
#include "BatchReport.h"
#include "commands.h"
#include "option_words.h"

#include "AImageFilter.h"
#include "AutoPreset.h"
#include "DenoisePresetItem.h"
#include "FileNaming.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "PlanarFullImageRun.h"
#include "PlanarImage.h"
#include "ProtectMask.h"
#include "RunMemory.h"
#include "bm3d.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Mode { Denoise, Batch };

const char* modeName(Mode m) {
    return m == Mode::Denoise ? "denoise" : "batch";
}

void printDenoiseUsage(FILE* to, Mode mode) {
    if (mode == Mode::Denoise)
        std::fprintf(
            to, "usage: velmora-cli denoise INPUT [-o OUTPUT] [OPTIONS]\n"
                "\n"
                "Denoises the whole photo INPUT at full resolution and saves it with the\n"
                "metadata of INPUT. Without -o the result goes beside INPUT as\n"
                "NAME-d.FORMAT, with \" 1\", \" 2\", ... added instead of overwriting a file.\n"
                "An explicit OUTPUT is replaced, but never when it is INPUT itself.\n"
                "\n"
                "  -o, --output OUTPUT  file to write\n");
    else
        std::fprintf(
            to, "usage: velmora-cli batch INPUT... --dest DIR [OPTIONS]\n"
                "\n"
                "Denoises each INPUT and saves it into DIR (created if missing) under its own\n"
                "file name, made unique with \" 1\", \" 2\", ... instead of overwriting a file.\n"
                "A source whose extension is not one of the output formats is written as\n"
                "NAME.png (or as --format says). Files that cannot be read or written are\n"
                "skipped and listed at the end; the exit status is then 1.\n"
                "\n"
                "  --dest DIR           destination folder\n"
                "  --inputs-from FILE   read more inputs from FILE, one a line (- for standard\n"
                "                       input); with -0, --null they are NUL-separated\n"
                "  --shard K/N          take only shard K of N of the sorted, de-duplicated\n"
                "                       inputs (the same split on every machine)\n"
                "  --shard-from-env     take K and N from SLURM_ARRAY_TASK_ID and\n"
                "                       SLURM_ARRAY_TASK_COUNT, or JOB_COMPLETION_INDEX with\n"
                "                       --shards N\n"
                "  --skip-existing      skip an input whose output is already in DIR; names\n"
                "                       then follow the sorted list, so a restarted run\n"
                "                       redoes only what is missing\n"
                "  --report FILE        append one JSON line per input to FILE (several\n"
                "                       processes may share one report)\n"
                "  --summary-json       print the totals as one JSON line at the end\n");
    const auto& filters = GetImageFilterInfoInstance().items();
    const auto& sharpen = filters[kFilterSharpenLuminance];
    const auto& unsharp = filters[kFilterUnsharpMask];
    const auto& sharp = sharpen.vectorParam[0];
    const auto& radius = unsharp.vectorParam[0];
    const auto& intensity = unsharp.vectorParam[1];
    std::fprintf(
        to,
        "  --preset NAME|1-8    denoising preset (default %d \"%s\"; see 'velmora-cli presets');\n"
        "                       \"auto\" sets the strengths from each photo's measured noise\n"
        "  --luminance X        luminance strength, within the preset's range\n"
        "  --chrominance Y      chrominance strength, within the preset's range\n"
        "  --threshold T        blend threshold, within the preset's range\n"
        "  --sharpen S          apply \"%s\": %s S (%g to %g)\n"
        "  --unsharp R,I        apply \"%s\": %s R (%g to %g), %s I (%g to %g)\n"
        "  --protect-mask MASK  let INPUT show through where MASK is marked: its alpha,\n"
        "                       or its grey level when it is opaque (same size as INPUT;\n"
        "                       batch ignores it, a mask belongs to one photo)\n"
        "  --protect A          how much shows through at full marks, 0 to 1 (default %g)\n"
        "  --format F           png, jpg, tif, webp, bmp or gif\n"
        "                       (default: %s)\n"
        "  --passes 1|2         2 adds the engine's second (Wiener) pass: a little\n"
        "                       cleaner, about three times slower (default 1)\n"
        "  --depth 8|16         bits per sample of PNG and TIFF output (default: 16\n"
        "                       when the source has more than 8, else 8; 16 from an\n"
        "                       8-bit source is allowed but gains nothing)\n"
        "  --quality Q          1-100 for JPEG (default 100) and WebP (default:\n"
        "                       lossless; Q makes it lossy)\n"
        "  --strict             fail on a damaged source instead of warning\n"
        "  --max-memory SIZE    refuse pictures whose run needs more (e.g. 8G, 512M;\n"
        "                       plain numbers are MB; default: half the memory, %llu MB)\n"
        "  -q, --quiet          no progress bar, no messages except errors and warnings\n"
        "  -v, --verbose        show the engine's log on standard output\n"
        "  -h, --help           show this help\n"
        "\n"
        "\n"
        "16-bit PNG and TIFF, raw files and EXR are denoised at full precision. Alpha\n"
        "is kept by PNG, TIFF, WebP and GIF; JPEG and BMP get the picture over white.\n"
        "Grey pictures are denoised as luminance and written as grey where the\n"
        "format allows.\n"
        "\n"
        "Exit status: 0 success, 1 failure, 2 bad usage.\n",
        presetNumber(kDefaultPresetIndex), m_global_settingData[kDefaultPresetIndex].title,
        sharpen.name.c_str(), sharp.name.c_str(), sharp.minimum, sharp.maximum,
        unsharp.name.c_str(), radius.name.c_str(), radius.minimum, radius.maximum,
        intensity.name.c_str(), intensity.minimum, intensity.maximum, double(kDefaultProtectAmount),
        mode == Mode::Denoise ? "from OUTPUT's extension, else png"
                              : "the source's format when it is one of these, else png",
        static_cast<unsigned long long>(megabytes(defaultRunMemoryBound())));
}

// Strict: the whole text must be a finite decimal number.
bool parseFloat(const std::string& text, float& out) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

struct Options {
    std::vector<std::string> inputs;
    std::string output;  // denoise
    std::string dest;    // batch
    int preset = kDefaultPresetIndex;
    bool autoPreset = false;  // strengths from each picture's noise
    std::optional<float> luminance, chrominance, threshold;
    SharpenSettings sharpen;
    std::optional<ImageFileType> format;
    int passes = 1;
    std::optional<int> depth;    // bits per sample of PNG / TIFF output
    std::optional<int> quality;  // JPEG / WebP
    std::string protectMask;
    std::optional<float> protect;
    bool quiet = false, verbose = false, help = false;
    bool strict = false;     // a damaged source fails instead of a warning
    uint64_t maxMemory = 0;  // bytes a run may need; 0: defaultRunMemoryBound()
    // batch at scale
    std::vector<std::string> inputLists;
    bool nulSeparated = false;
    std::optional<ShardSpec> shard;
    bool shardFromEnv = false;
    std::optional<unsigned> shards;
    bool skipExisting = false;
    std::string report;
    bool summaryJson = false;

    EncodeOptions encodeOptions(const PlanarImage& source) const {
        EncodeOptions e;
        e.bitsPerSample = depth.value_or(source.sourceBits > 8 ? 16 : 8);
        e.quality = quality.value_or(0);
        return e;
    }
};

// Strict whole-number parse within lo..hi.
bool parseInt(const std::string& text, int lo, int hi, int& out) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= lo && out <= hi;
}

// Options the output format cannot honour; empty when all fit.
std::string formatConflict(const Options& o, ImageFileType type) {
    const std::string ext = imageFileTypeExtension(type);
    if (o.depth && *o.depth == 16 && !formatHoldsSixteenBits(type))
        return "--depth 16 needs png or tif output (" + ext + " holds 8 bits per sample)";
    if (o.quality && !formatTakesQuality(type))
        return "--quality applies to jpg and webp output, not " + ext;
    return "";
}

class Parser {
public:
    Parser(Mode mode, int argc, char** argv) : m_mode(mode), m_argc(argc), m_argv(argv) {}

    // 0 when the options are usable, else the exit status (2).
    int parse(Options& o);

private:
    int usage(const std::string& message) {
        std::fprintf(stderr, "velmora-cli %s: %s\n", modeName(m_mode), message.c_str());
        std::fprintf(stderr, "Try 'velmora-cli %s --help'.\n", modeName(m_mode));
        return 2;
    }
    bool checkRange(const char* option, float value, float lo, float hi, const std::string& of,
                    int& rc) {
        if (value >= lo && value <= hi)
            return true;
        char text[256];
        std::snprintf(text, sizeof text, "%s %g is outside the range of %s: %g to %g", option,
                      double(value), of.c_str(), double(lo), double(hi));
        rc = usage(text);
        return false;
    }

    // The batch-at-scale options; true when `arg` is one of them (rc set on error).
    template <class Value>
    bool parseScaleOption(const std::string& arg, Value& value, Options& o, int& rc) {
        std::string text, error;
        if (arg == "--inputs-from") {
            if (!value(text) || text.empty())
                rc = usage("--inputs-from needs a file (- for standard input)");
            else
                o.inputLists.push_back(text);
        } else if (arg == "-0" || arg == "--null") {
            o.nulSeparated = true;
        } else if (arg == "--shard") {
            ShardSpec shard;
            if (!value(text))
                rc = usage("--shard needs K/N");
            else if (!parseShard(text, shard, error))
                rc = usage(error);
            else
                o.shard = shard;
        } else if (arg == "--shard-from-env") {
            o.shardFromEnv = true;
        } else if (arg == "--shards") {
            ShardSpec shard;
            if (!value(text))
                rc = usage("--shards needs a number");
            else if (!parseShard("1/" + text, shard, error))
                rc = usage("--shards '" + text + "' is not a number from 1");
            else
                o.shards = shard.count;
        } else if (arg == "--skip-existing") {
            o.skipExisting = true;
        } else if (arg == "--report") {
            if (!value(o.report) || o.report.empty())
                rc = usage("--report needs a file");
        } else if (arg == "--summary-json") {
            o.summaryJson = true;
        } else {
            return false;
        }
        return true;
    }

    Mode m_mode;
    int m_argc;
    char** m_argv;
};

int Parser::parse(Options& o) {
    std::string presetText;
    std::optional<std::string> sharpenText, unsharpText;
    bool optionsEnded = false;
    for (int i = 0; i < m_argc; ++i) {
        std::string arg = m_argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::optional<std::string> inlineValue = splitInlineValue(arg);
        auto value = [&](std::string& out) {
            return takeValue(inlineValue, i, m_argc, m_argv, out);
        };
        auto number = [&](std::optional<float>& out, int& rc) -> bool {
            std::string text;
            if (!value(text)) {
                rc = usage(arg + " needs a value");
                return false;
            }
            float v;
            if (!parseFloat(text, v)) {
                rc = usage(arg + ": '" + text + "' is not a number");
                return false;
            }
            out = v;
            return true;
        };
        int rc = 0;
        std::string text;
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return 0;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "-v" || arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--max-memory") {
            if (!value(text))
                return usage("--max-memory needs a size such as 8G or 512M");
            if (!parseMemorySize(text, o.maxMemory))
                return usage("--max-memory: '" + text + "' is not a size such as 8G or 512M");
        } else if ((arg == "-o" || arg == "--output") && m_mode == Mode::Denoise) {
            if (!value(o.output) || o.output.empty())
                return usage(arg + " needs a file name");
        } else if (arg == "--dest" && m_mode == Mode::Batch) {
            if (!value(o.dest) || o.dest.empty())
                return usage("--dest needs a folder");
        } else if (m_mode == Mode::Batch && parseScaleOption(arg, value, o, rc)) {
            if (rc)
                return rc;
        } else if (arg == "--preset") {
            if (!value(presetText))
                return usage("--preset needs a name or a number 1-8");
        } else if (arg == "--luminance") {
            if (!number(o.luminance, rc))
                return rc;
        } else if (arg == "--chrominance") {
            if (!number(o.chrominance, rc))
                return rc;
        } else if (arg == "--threshold") {
            if (!number(o.threshold, rc))
                return rc;
        } else if (arg == "--sharpen") {
            if (!value(text))
                return usage("--sharpen needs a value");
            sharpenText = text;
        } else if (arg == "--unsharp") {
            if (!value(text))
                return usage("--unsharp needs RADIUS,INTENSITY");
            unsharpText = text;
        } else if (arg == "--protect-mask") {
            if (!value(o.protectMask) || o.protectMask.empty())
                return usage("--protect-mask needs an image file");
        } else if (arg == "--protect") {
            if (!number(o.protect, rc))
                return rc;
        } else if (arg == "--format") {
            if (!value(text))
                return usage("--format needs one of " + writableExtensionsText());
            ImageFileType type;
            if (!imageFileTypeFromString(convertFileType(text), type))
                return usage("unknown format '" + text + "' (" + writableExtensionsText() + ")");
            o.format = type;
        } else if (arg == "--passes") {
            if (!value(text) || !parseInt(text, 1, 2, o.passes))
                return usage("--passes needs 1 or 2");
        } else if (arg == "--depth") {
            int bits = 0;
            if (!value(text) || !parseInt(text, 8, 16, bits) || (bits != 8 && bits != 16))
                return usage("--depth needs 8 or 16");
            o.depth = bits;
        } else if (arg == "--quality") {
            int q = 0;
            if (!value(text) || !parseInt(text, 1, 100, q))
                return usage("--quality needs a whole number from 1 to 100");
            o.quality = q;
        } else {
            return usage("unknown option '" + arg + "'");
        }
    }

    if (isAutoPresetName(presetText)) {
        o.autoPreset = true;
    } else if (!presetText.empty()) {
        const PresetChoice choice = findPreset(presetText);
        if (choice.index < 0)
            return usage(choice.error + "; see 'velmora-cli presets'");
        o.preset = choice.index;
    }
    const DenoisePresetItem item =
        o.autoPreset ? autoPresetItem(NoiseLevels{}) : factoryPresetItem(o.preset);
    const std::string of = o.autoPreset ? std::string("preset \"") + kAutoPresetTitle + "\""
                                        : "preset " + std::to_string(presetNumber(o.preset)) +
                                              " \"" + item.typeTitle + "\"";
    int rc = 0;
    if (o.luminance &&
        !checkRange("--luminance", *o.luminance, item.minLuminance, item.maxLuminance, of, rc))
        return rc;
    if (o.chrominance && !checkRange("--chrominance", *o.chrominance, item.minChrominance,
                                     item.maxChrominance, of, rc))
        return rc;
    if (o.threshold &&
        !checkRange("--threshold", *o.threshold, item.minThreshold, item.maxThreshold, of, rc))
        return rc;

    const auto& filters = GetImageFilterInfoInstance().items();
    if (sharpenText) {
        float s;
        if (!parseFloat(*sharpenText, s))
            return usage("--sharpen: '" + *sharpenText + "' is not a number");
        const std::string name = "\"" + filters[kFilterSharpenLuminance].name + "\"";
        if (!checkRange("--sharpen", s, GetFilterParamMin(kFilterSharpenLuminance, 0),
                        GetFilterParamMax(kFilterSharpenLuminance, 0), name, rc))
            return rc;
        o.sharpen.sharpenLuminanceOn = true;
        o.sharpen.sharpness = s;
    }
    if (unsharpText) {
        const size_t comma = unsharpText->find(',');
        float r, in;
        if (comma == std::string::npos || !parseFloat(unsharpText->substr(0, comma), r) ||
            !parseFloat(unsharpText->substr(comma + 1), in))
            return usage("--unsharp: '" + *unsharpText + "' is not RADIUS,INTENSITY");
        const std::string name = "\"" + filters[kFilterUnsharpMask].name + "\"";
        if (!checkRange("--unsharp radius", r, GetFilterParamMin(kFilterUnsharpMask, 0),
                        GetFilterParamMax(kFilterUnsharpMask, 0), name, rc) ||
            !checkRange("--unsharp intensity", in, GetFilterParamMin(kFilterUnsharpMask, 1),
                        GetFilterParamMax(kFilterUnsharpMask, 1), name, rc))
            return rc;
        o.sharpen.unsharpMaskOn = true;
        o.sharpen.unsharpRadius = r;
        o.sharpen.unsharpIntensity = in;
    }
    if (o.quiet && o.verbose)
        return usage("--quiet and --verbose exclude each other");
    if (o.protect && o.protectMask.empty())
        return usage("--protect needs --protect-mask MASK");
    if (o.protect && !(*o.protect >= 0.f && *o.protect <= 1.f))
        return usage("--protect " + std::to_string(*o.protect) + " is outside 0 to 1");

    if (m_mode == Mode::Denoise) {
        if (o.inputs.size() != 1)
            return usage(o.inputs.empty() ? "no input file"
                                          : "one input file only (use 'batch' for several)");
    } else {
        if (o.inputs.empty() && o.inputLists.empty())
            return usage("no input files");
        if (o.dest.empty())
            return usage("--dest DIR is required");
        if (o.format)
            if (const std::string conflict = formatConflict(o, *o.format); !conflict.empty())
                return usage(conflict);
        if (o.shard && o.shardFromEnv)
            return usage("--shard and --shard-from-env exclude each other");
        if (o.shards && !o.shardFromEnv)
            return usage("--shards goes with --shard-from-env");
        if (o.nulSeparated && o.inputLists.empty())
            return usage("-0 goes with --inputs-from");
    }
    return 0;
}

// A one-line progress bar on standard error, only when that is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled) {}
    void start(const std::string& label) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_label = label;
        m_percent = -1;
        drawLocked(0);
    }
    void update(int percent) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (percent > m_percent)
            drawLocked(percent);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled || !m_drawn)
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }

private:
    void drawLocked(int percent) {
        m_percent = percent;
        if (!m_enabled)
            return;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "\r\033[K[%s] %3d%%%s%s", bar.c_str(), percent,
                     m_label.empty() ? "" : "  ", m_label.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    const bool m_enabled;
    std::mutex m_mutex;
    std::string m_label;
    int m_percent = -1;
    bool m_drawn = false;
};

// Set by SIGTERM, SIGINT or SIGHUP during a batch (a scheduler's time limit):
// the file being denoised is abandoned at the run's next progress report, a
// file being written is finished, and the batch ends after its report line.
volatile std::sig_atomic_t g_batchInterrupted = 0;

// Progress goes to the bar; the combined result is captured by denoiseFullImage.
// With --verbose the run's log goes to standard output, a whole line at a time.
class CliSink : public ResultSink {
public:
    CliSink(ProgressBar& bar, bool verbose) : m_bar(bar), m_verbose(verbose) {}
    void postProgress(int percent, DenoiseParameter* param) override {
        if (g_batchInterrupted && param)
            param->cancelRequested.store(1, std::memory_order_relaxed);
        m_bar.update(percent);
    }
    void postResult(std::unique_ptr<ParameterObject>) override {}
    bool logs() const override { return m_verbose; }
    void logLine(const char* line) override {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::cout << line << '\n' << std::flush;
    }

private:
    ProgressBar& m_bar;
    const bool m_verbose;
    std::mutex m_logMutex;
};

// Denoises one decoded picture with the options; false with a reason. With the
// Auto preset, `note` tells what was measured and chosen.
bool denoisePicture(const std::string& input, const PlanarImage& picture, const Options& o,
                    ProgressBar& bar, PlanarImage& result, std::string& error, std::string& note,
                    const ProtectWeights* protect = nullptr) {
    DenoisePresetItem item = factoryPresetItem(o.preset);
    if (o.autoPreset) {
        NoiseLevels noise;
        // Measured on the picture as 8-bit RGB, the scale of the strengths.
        const RgbaImage rgba = planarToRgba(picture);
        item = autoPresetItemFor(rgba.pixels.data(), rgba.width, rgba.height, &noise);
        note = "noise: " + noiseLevelsText(noise) + "; auto: " + strengthsText(item);
    }
    if (o.luminance)
        item.luminance = *o.luminance;
    if (o.chrominance)
        item.chrominance = *o.chrominance;
    if (o.threshold)
        item.threshold = *o.threshold;
    CliSink sink(bar, o.verbose);
    int status = 0;
    bool ok;
    try {
        ok = denoiseForOutput(picture, item, o.sharpen, o.passes, &sink, result, &status, protect,
                              o.protect.value_or(kDefaultProtectAmount));
    } catch (const std::bad_alloc&) {
        ok = false;
        status = kBm3dOutOfMemory;
    }
    bar.clear();
    if (!ok && status == kBm3dOutOfMemory) {
        result = PlanarImage{};
        error = "not enough memory to denoise " + input + " (needs about " +
                std::to_string(megabytes(
                    estimateFullRunBytes(uint64_t(picture.width), uint64_t(picture.height)))) +
                " MB)";
    } else if (!ok) {
        error = "denoising " + input + " failed (engine status " + std::to_string(status) + ")";
    }
    return ok;
}

// Said once per run: which pictures lost their transparency, and how.
class AlphaNote {
public:
    void check(const Options& o, const char* mode, const PlanarImage& picture,
               const std::string& input, ImageFileType type) {
        if (m_said || o.quiet || !picture.hasAlpha || formatHoldsAlpha(type) ||
            type == ImageFileType::GIF)
            return;
        std::fprintf(stderr,
                     "velmora-cli %s: %s has transparency, which %s cannot hold: composited "
                     "onto white\n",
                     mode, input.c_str(), type == ImageFileType::JPEG ? "JPEG" : "BMP");
        m_said = true;
    }

private:
    bool m_said = false;
};

std::string extensionOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

void say(const Options& o, const std::string& line) {
    if (!o.quiet)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Decodes one source; a damaged one is a warning, or with --strict a failure.
bool decodeSource(const std::string& input, const Options& o, const char* mode,
                  PlanarImage& picture, std::string& error) {
    DecodeNotes notes;
    DecodeOptions options;
    const uint64_t bound = o.maxMemory ? o.maxMemory : defaultRunMemoryBound();
    options.admit = admitRunsWithin(bound, "--max-memory");
    if (!decodePlanarImageFile(input, picture, error, options, notes))
        return false;
    if (!notes.damaged)
        return true;
    if (o.strict) {
        error = input + " is damaged (" + notes.damage + ")";
        return false;
    }
    std::fprintf(stderr, "velmora-cli %s: warning: %s is damaged; the result may show artefacts\n",
                 mode, input.c_str());
    return true;
}

// Warnings are about something the user loses; they are shown even with --quiet.
void warnAll(const char* mode, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        std::fprintf(stderr, "velmora-cli %s: warning: %s\n", mode, w.c_str());
}

int runDenoise(const Options& o) {
    const std::string& input = o.inputs[0];
    ImageFileType type = ImageFileType::PNG;
    std::string output;
    auto usageError = [](const std::string& message) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", message.c_str());
        return 2;
    };
    if (!o.output.empty()) {
        output = o.output;
        ImageFileType named;
        const bool hasType = imageFileTypeForPath(output, named);
        const std::string ext = extensionOf(output);
        // Content that contradicts the name misleads every later reader of the file.
        if (!ext.empty() && !hasType)
            return usageError("no encoder writes \"" + ext + "\" files (" + output +
                              "); use one of " + writableExtensionsText());
        if (ext.empty() && !o.format)
            return usageError(output + " has no extension: add one of " + writableExtensionsText() +
                              " or give --format");
        if (o.format && hasType && *o.format != named)
            return usageError(std::string("--format ") + imageFileTypeExtension(*o.format) +
                              " contradicts the extension of " + output);
        type = o.format ? *o.format : named;
        if (isSameFile(output, input)) {
            std::fprintf(stderr, "velmora-cli denoise: refusing to overwrite the input file %s\n",
                         input.c_str());
            return 1;
        }
    } else {
        if (o.format)
            type = *o.format;
        output = denoisedFilePath(input, type);  // numbered when taken, at the moment it is written
    }
    if (const std::string conflict = formatConflict(o, type); !conflict.empty())
        return usageError(conflict);

    PlanarImage picture;
    std::string error;
    if (!decodeSource(input, o, "denoise", picture, error)) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    if (!fitsOutputFormat(picture.width, picture.height, type, error)) {
        std::fprintf(stderr, "velmora-cli denoise: cannot write %s: %s\n", output.c_str(),
                     error.c_str());
        return 1;
    }
    std::shared_ptr<const ProtectWeights> protect;
    if (!o.protectMask.empty()) {
        RgbaImage mask;
        if (!decodeImageFile(o.protectMask, mask, error)) {
            std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
            return 1;
        }
        protect = protectWeightsFromMask(mask, picture.width, picture.height, error);
        if (!error.empty()) {
            std::fprintf(stderr, "velmora-cli denoise: %s does not fit %s: %s\n",
                         o.protectMask.c_str(), input.c_str(), error.c_str());
            return 1;
        }
    }
    ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO));
    bar.start("");
    PlanarImage result;
    std::string note;
    if (!denoisePicture(input, picture, o, bar, result, error, note, protect.get())) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    if (!note.empty())
        say(o, note);
    AlphaNote().check(o, "denoise", picture, input, type);
    EncodeOutcome written;
    const ExistingTarget existing =
        o.output.empty() ? ExistingTarget::NextNumbered : ExistingTarget::Replace;
    if (!encodePlanarImageFile(result, output, type, input, existing, written, error,
                               o.encodeOptions(picture))) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    warnAll("denoise", written.warnings);
    say(o, "wrote " + written.writtenPath);
    return 0;
}

void onBatchSignal(int) {
    g_batchInterrupted = 1;
}

void catchBatchSignals() {
    struct sigaction action {};
    action.sa_handler = onBatchSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // writes in progress go on instead of failing with EINTR
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

bool prepareDestination(const std::string& dest) {
    std::error_code ec;
    if (!fs::exists(dest, ec)) {
        fs::create_directories(dest, ec);
        if (ec) {
            std::fprintf(stderr, "velmora-cli batch: cannot create %s: %s\n", dest.c_str(),
                         ec.message().c_str());
            return false;
        }
    } else if (!fs::is_directory(dest, ec)) {
        std::fprintf(stderr, "velmora-cli batch: %s is not a folder\n", dest.c_str());
        return false;
    }
    return true;
}

// The files this process takes, in order, with the names they are written under.
struct BatchWork {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // empty: the naming rule at write time (numbered when taken)
};

// 0 with the work, else the exit status.
int planBatch(const Options& o, BatchWork& work) {
    std::vector<std::string> inputs = o.inputs;
    std::string error;
    for (const std::string& list : o.inputLists)
        if (!readInputList(list, o.nulSeparated, inputs, error)) {
            std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
            return 1;
        }
    const bool planned = o.shard || o.shardFromEnv || o.skipExisting;
    if (!planned) {
        work.inputs = std::move(inputs);
        return 0;
    }
    const std::vector<std::string> sorted = sortedUnique(inputs);
    ShardSpec shard;
    if (o.shard)
        shard = *o.shard;
    if (o.shardFromEnv) {
        std::string source;
        if (!shardFromEnvironment([](const char* name) -> const char* { return std::getenv(name); },
                                  o.shards, shard, source, error)) {
            std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
            return 2;
        }
        std::fprintf(stderr, "velmora-cli batch: shard %u of %u (from the %s)\n", shard.index,
                     shard.count, source.c_str());
    }
    std::optional<StableOutputNames> names;
    if (o.skipExisting) {
        std::vector<std::string> bases;
        bases.reserve(sorted.size());
        for (const std::string& input : sorted) {
            ImageFileType type;
            bases.push_back(batchOutputPath(input, o.dest, o.format, type));
        }
        names.emplace(bases);
    }
    for (size_t position : shardPositions(sorted.size(), shard)) {
        work.inputs.push_back(sorted[position]);
        if (names)
            work.outputs.push_back(names->nameFor(position));
    }
    return 0;
}

BatchRecord startRecord(const std::string& input, const Options& o) {
    const DenoisePresetItem item = factoryPresetItem(o.preset);
    BatchRecord r;
    r.input = input;
    r.presetNumber = presetNumber(o.preset);
    r.presetName = item.typeTitle;
    r.luminance = o.luminance.value_or(item.luminance);
    r.chrominance = o.chrominance.value_or(item.chrominance);
    r.threshold = o.threshold.value_or(item.threshold);
    return r;
}

int runBatch(const Options& o) {
    if (!prepareDestination(o.dest))
        return 1;
    BatchWork work;
    if (int rc = planBatch(o, work))
        return rc;
    BatchReport report;
    std::string error;
    if (!o.report.empty() && !report.open(o.report, error)) {
        std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
        return 1;
    }
    catchBatchSignals();

    if (!o.protectMask.empty())
        std::fprintf(stderr,
                     "velmora-cli batch: ignoring --protect-mask %s: a mask belongs to one photo\n",
                     o.protectMask.c_str());
    ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO));
    AlphaNote alphaNote;
    std::vector<std::string> failed;
    size_t written = 0, skipped = 0;
    const size_t total = work.inputs.size();
    const auto batchStart = std::chrono::steady_clock::now();
    for (size_t i = 0; i < total && !g_batchInterrupted; ++i) {
        const std::string& input = work.inputs[i];
        const auto fileStart = std::chrono::steady_clock::now();
        BatchRecord record = startRecord(input, o);
        auto finish = [&](const char* status, const std::string& reason) {
            record.status = status;
            record.reason = reason;
            record.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fileStart).count();
            if (report.isOpen())
                report.append(record);
        };
        ImageFileType type;
        std::string output = batchOutputPath(input, o.dest, o.format, type);
        const bool stableName = !work.outputs.empty();
        if (stableName)
            output = work.outputs[i];
        std::error_code ec;
        if (o.skipExisting && fs::exists(output, ec)) {
            record.output = output;
            finish("skipped", "output exists");
            ++skipped;
            say(o, "skipped " + input + ": " + output + " exists");
            continue;
        }

        PlanarImage picture, result;
        bool ok = decodeSource(input, o, "batch", picture, error);
        record.width = picture.width;
        record.height = picture.height;
        bar.start("file " + std::to_string(i + 1) + " of " + std::to_string(total));
        if (ok && !fitsOutputFormat(picture.width, picture.height, type, error)) {
            error = "cannot write " + output + ": " + error;
            ok = false;
        }
        std::string note;
        if (ok)
            ok = denoisePicture(input, picture, o, bar, result, error, note);
        if (!ok && g_batchInterrupted)
            error = "interrupted";
        EncodeOutcome outcome;
        if (ok) {
            alphaNote.check(o, "batch", picture, input, type);
            // Depth and quality apply to the outputs whose format takes them.
            EncodeOptions options = o.encodeOptions(picture);
            if (!formatTakesQuality(type))
                options.quality = 0;
            // A stable name is this input's own: taken means another process wrote it.
            ok = encodePlanarImageFile(result, output, type, input,
                                       stableName ? ExistingTarget::Keep
                                                  : ExistingTarget::NextNumbered,
                                       outcome, error, options);
        }
        bar.clear();
        if (!ok) {
            std::fprintf(stderr, "velmora-cli batch: skipping %s: %s\n", input.c_str(),
                         error.c_str());
            finish("failed", error);
            failed.push_back(input);
            continue;
        }
        record.output = outcome.writtenPath;
        finish("ok", "");
        ++written;
        warnAll("batch", outcome.warnings);
        if (!note.empty())
            say(o, input + ": " + note);
        say(o, "wrote " + outcome.writtenPath);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - batchStart).count();
    if (o.summaryJson) {
        std::printf("{\"total\":%zu,\"ok\":%zu,\"skipped\":%zu,\"failed\":%zu,"
                    "\"interrupted\":%s,\"seconds\":%.3f}\n",
                    total, written, skipped, failed.size(), g_batchInterrupted ? "true" : "false",
                    seconds);
        std::fflush(stdout);
    }
    if (g_batchInterrupted) {
        std::fprintf(stderr,
                     "velmora-cli batch: interrupted by a signal after %zu of %zu files "
                     "(%zu written, %zu skipped, %zu failed)\n",
                     written + skipped + failed.size(), total, written, skipped, failed.size());
        return 1;
    }
    const std::string done = std::to_string(written) + " of " + std::to_string(total) +
                             " files written to " + o.dest +
                             (skipped ? " (" + std::to_string(skipped) + " already there)" : "");
    if (failed.empty()) {
        say(o, "batch: " + done);
        return 0;
    }
    std::fprintf(stderr, "velmora-cli batch: %s; %zu failed:\n", done.c_str(), failed.size());
    for (const std::string& f : failed)
        std::fprintf(stderr, "  %s\n", f.c_str());
    return 1;
}

int runCommand(Mode mode, int argc, char** argv) {
    Options o;
    Parser parser(mode, argc, argv);
    if (int rc = parser.parse(o))
        return rc;
    if (o.help) {
        printDenoiseUsage(stdout, mode);
        return 0;
    }
    return mode == Mode::Denoise ? runDenoise(o) : runBatch(o);
}

}  // namespace

int cmd_denoise(int argc, char** argv) {
    return runCommand(Mode::Denoise, argc, argv);
}

int cmd_batch(int argc, char** argv) {
    return runCommand(Mode::Batch, argc, argv);
}

int cmd_presets(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: velmora-cli presets\n\n"
                        "Lists the eight denoising presets with their values and slider ranges,\n"
                        "and the parameters of the two sharpening filters.\n");
            return 0;
        }
        std::fprintf(stderr, "velmora-cli presets: unexpected argument '%s'\n", argv[i]);
        return 2;
    }
    std::printf("Presets (value, range min to max):\n");
    std::printf("  %-3s %-10s %-20s %-20s %-20s\n", "#", "name", "luminance", "chrominance",
                "threshold");
    auto cell = [](float v, float lo, float hi) {
        char text[64];
        std::snprintf(text, sizeof text, "%g (%g to %g)", double(v), double(lo), double(hi));
        return std::string(text);
    };
    for (const DenoisePresetItem& p : createFactoryPresets()) {
        std::printf("  %-3d %-10s %-20s %-20s %-20s%s\n", presetNumber(p.presetType),
                    p.typeTitle.c_str(), cell(p.luminance, p.minLuminance, p.maxLuminance).c_str(),
                    cell(p.chrominance, p.minChrominance, p.maxChrominance).c_str(),
                    cell(p.threshold, p.minThreshold, p.maxThreshold).c_str(),
                    p.presetType == kDefaultPresetIndex ? "  (default)" : "");
    }
    std::printf("\nSharpening filters (default, range min to max):\n");
    const char* options[] = {"--sharpen S", "--unsharp RADIUS,INTENSITY"};
    const auto& filters = GetImageFilterInfoInstance().items();
    for (size_t f = 0; f < filters.size(); ++f) {
        std::printf("  %-13s %s\n", filters[f].name.c_str(), f < 2 ? options[f] : "");
        for (const AUNI_VARIABLE& v : filters[f].vectorParam)
            std::printf("    %-11s %s\n", v.name.c_str(),
                        cell(v.defaultValue, v.minimum, v.maximum).c_str());
    }
    return 0;
}
