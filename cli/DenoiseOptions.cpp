/*
 * Turns the command line of the denoise and batch commands into an Options, and builds their help
 * text from the same option table. The table is built once; each entry has a reader that stores
 * its value in ParsedOptions or returns an error text. parseDenoiseOptions first runs readWords
 * over the words, then finishOptions, which resolves the preset and checks whatever depends on
 * several options. Throughout, an empty string means success, so a step runs only while the error
 * is still empty. The first error ends the parse, is printed by usage and becomes exit status 2.
 */
#include "DenoiseOptions.h"

#include "option_words.h"

#include "AImageFilter.h"
#include "AutoPreset.h"
#include "FileNaming.h"
#include "ProtectMask.h"
#include "RunMemory.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// printf into a std::string.
std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The buffer bounds the result: anything past 511 characters is cut, so a longer help text must be
// joined from std::string pieces instead.
std::string textf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Strict: the whole text must be a finite decimal number.
bool parseFloat(const std::string& text, float& out) {
    // from_chars skips no leading blanks and takes no plus sign, so " 1" and "+1" are refused,
    // while "1e2" reads as 100.
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    // The ptr == end test refuses trailing text such as "5x", where from_chars itself succeeds
    // after the 5. It also accepts "inf" and "nan", which is why isfinite is needed.
    auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

// Strict whole-number parse within lo..hi.
bool parseInt(const std::string& text, int lo, int hi, int& out) {
    // `out` is written before the range test, so after a failure it may hold a number outside
    // lo..hi. Callers must give up on false rather than go on with it.
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= lo && out <= hi;
}

// Both ends belong to the range. The text returned is the complete usage error, with `of` naming
// whatever sets the limits, such as a preset or a filter.
std::string outsideRange(const std::string& option, float value, float lo, float hi,
                         const std::string& of) {
    if (value >= lo && value <= hi)
        return "";
    return textf("%s %g is outside the range of %s: %g to %g", option.c_str(), double(value),
                 of.c_str(), double(lo), double(hi));
}

// A text value that must not be empty.
std::string readText(const std::string* value, std::string& out, const std::string& missing) {
    // A missing value and an empty one get the same error, so an empty string left in Options
    // reliably means the option was not given.
    if (!value || value->empty())
        return missing;
    out = *value;
    return "";
}

// Checks only that the value is a number. The range waits for finishOptions, because a --preset
// later on the line can still change the limits. `out` stays unset on error, which keeps "not
// given" distinct from a typed 0.
std::string readNumber(const std::string& typed, const std::string* value,
                       std::optional<float>& out) {
    if (!value)
        return typed + " needs a value";
    float v;
    if (!parseFloat(*value, v))
        return typed + ": '" + *value + "' is not a number";
    out = v;
    return "";
}

// Neither index is checked, so callers must pass a filter constant and a parameter position that
// exist in the filter table.
const AUNI_VARIABLE& filterParam(int filter, int param) {
    return GetImageFilterInfoInstance().items()[size_t(filter)].vectorParam[size_t(param)];
}

const std::string& filterName(int filter) {
    return GetImageFilterInfoInstance().items()[size_t(filter)].name;
}

// "Radius R (0 to 50)": a filter parameter as the help names it.
std::string paramHelp(int filter, int param, const char* letter) {
    const AUNI_VARIABLE& v = filterParam(filter, param);
    return textf("%s %s (%g to %g)", v.name.c_str(), letter, double(v.minimum), double(v.maximum));
}

// "png, jpg, tif, webp, bmp or gif": the output formats by their usual extension.
std::string outputFormatsText() {
    // Feeds only the help text; what --format accepts is decided by imageFileTypeFromString. A
    // newly writable format therefore has to be added to this list by hand.
    const ImageFileType types[] = {ImageFileType::PNG,  ImageFileType::JPEG, ImageFileType::TIFF,
                                   ImageFileType::WEBP, ImageFileType::BMP,  ImageFileType::GIF};
    std::string text;
    // The separator goes before each name: nothing at i = 0, " or " at the last index (5 of 6
    // entries), and a comma in between.
    for (size_t i = 0; i < std::size(types); ++i)
        text += std::string(i == 0                      ? ""
                            : i + 1 == std::size(types) ? " or "
                                                        : ", ") +
                imageFileTypeExtension(types[i]);
    return text;
}

// Preset numbers as typed start at 1, while Options::preset holds an index; presetNumber and
// findPreset convert between the two.
std::string presetNumbers() {
    return textf("1-%d", kPresetCount);
}

// These limits serve both the help text and the checks, so changing one here moves both together.
constexpr float kProtectMin = 0.f, kProtectMax = 1.f;
constexpr int kMinPasses = 1, kMaxPasses = 2;
constexpr int kMinQuality = 1, kMaxQuality = 100;

// ------------------------------------------------------------------- the table

using C = OptionSpec::Commands;
using P = ParsedOptions;
using V = const std::string*;
using S = const std::string&;

// Where the results go, and which inputs a batch takes.
void addDestinationOptions(std::vector<OptionSpec>& t) {
    // Entries appear in --help in the order they are pushed. The readers and help texts are plain
    // function pointers, so their lambdas cannot capture anything and must reach all state through
    // `p`. A lambda that returns a bare literal needs the explicit std::string return type, or it
    // would not convert to the pointer type.
    t.push_back({"-o", "--output", "OUTPUT", C::DenoiseOnly,
                 [](Mode) -> std::string { return "file to write"; },
                 [](P& p, S typed, V v) {
                     // `typed` is the spelling the user chose, so the message says -o or --output
                     // accordingly.
                     return readText(v, p.options.output, typed + " needs a file name");
                 }});
    t.push_back(
        {"", "--dest", "DIR", C::BatchOnly,
         [](Mode) -> std::string { return "destination folder"; },
         [](P& p, S, V v) { return readText(v, p.options.dest, "--dest needs a folder"); }});
    t.push_back({"", "--inputs-from", "FILE", C::BatchOnly,
                 [](Mode) -> std::string {
                     return "read more inputs from FILE, one a line (- for standard\n"
                            "input); with -0, --null they are NUL-separated";
                 },
                 [](P& p, S, V v) {
                     // Read into a local first because the option may be repeated: each use adds a
                     // list, where most other options simply overwrite the earlier value. The file
                     // is not opened here.
                     std::string file;
                     std::string error =
                         readText(v, file, "--inputs-from needs a file (- for standard input)");
                     if (error.empty())
                         p.options.inputLists.push_back(file);
                     return error;
                 }});
    // Having no help function keeps this entry out of --help; the --inputs-from text explains it.
    // Its place on the line does not matter, since checkBatchInputs looks for the list only after
    // all words are read.
    t.push_back({"-0", "--null", "", C::BatchOnly, nullptr, [](P& p, S, V) {
                     p.options.nulSeparated = true;
                     return std::string();
                 }});
    t.push_back({"", "--shard", "K/N", C::BatchOnly,
                 [](Mode) -> std::string {
                     return "take only shard K of N of the sorted, de-duplicated\n"
                            "inputs (the same split on every machine)";
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return std::string("--shard needs K/N");
                     // Parsed into a local, so the options receive a shard only once parseShard
                     // has accepted the text.
                     ShardSpec shard;
                     std::string error;
                     if (!parseShard(*v, shard, error))
                         return error;
                     p.options.shard = shard;
                     return std::string();
                 }});
    t.push_back({"", "--shard-from-env", "", C::BatchOnly,
                 [](Mode) -> std::string {
                     return "take K and N from SLURM_ARRAY_TASK_ID and\n"
                            "SLURM_ARRAY_TASK_COUNT, or JOB_COMPLETION_INDEX with\n"
                            "--shards N";
                 },
                 [](P& p, S, V) {
                     // Only the wish is recorded. The environment is not read during parsing, so a
                     // missing variable is no usage error here.
                     p.options.shardFromEnv = true;
                     return std::string();
                 }});
    // Also without help of its own, as --shard-from-env describes it.
    t.push_back({"", "--shards", "N", C::BatchOnly, nullptr, [](P& p, S, V v) {
                     if (!v)
                         return std::string("--shards needs a number");
                     ShardSpec shard;
                     std::string error;
                     // Borrows the K/N parser by supplying K = 1, the one shard number that fits
                     // every count: "8" becomes "1/8" and leaves count 8. The error is worded here
                     // because the user never typed the "1/".
                     if (!parseShard("1/" + *v, shard, error))
                         return "--shards '" + *v + "' is not a number from 1";
                     p.options.shards = shard.count;
                     return std::string();
                 }});
    t.push_back({"", "--skip-existing", "", C::BatchOnly,
                 [](Mode) -> std::string {
                     return "skip an input whose output is already in DIR; names\n"
                            "then follow the sorted list, so a restarted run\n"
                            "redoes only what is missing";
                 },
                 [](P& p, S, V) {
                     p.options.skipExisting = true;
                     return std::string();
                 }});
    t.push_back(
        {"", "--report", "FILE", C::BatchOnly,
         [](Mode) -> std::string {
             return "append one JSON line per input to FILE (several\n"
                    "processes may share one report)";
         },
         [](P& p, S, V v) { return readText(v, p.options.report, "--report needs a file"); }});
    t.push_back({"", "--summary-json", "", C::BatchOnly,
                 [](Mode) -> std::string { return "print the totals as one JSON line at the end"; },
                 [](P& p, S, V) {
                     p.options.summaryJson = true;
                     return std::string();
                 }});
}

// The preset, its strengths, the sharpening and the protect mask.
void addStrengthOptions(std::vector<OptionSpec>& t) {
    // The text is only stored; resolvePreset looks it up after the last word, so when the option
    // is repeated the last name wins and an earlier wrong one is never looked up.
    t.push_back({"", "--preset", "NAME|" + presetNumbers(), C::Both,
                 [](Mode) {
                     return textf("denoising preset (default %d \"%s\"; see 'velmora-cli "
                                  "presets');\n\"auto\" sets the strengths from each photo's "
                                  "measured noise",
                                  presetNumber(kDefaultPresetIndex),
                                  factoryPresetItem(kDefaultPresetIndex).typeTitle.c_str());
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return "--preset needs a name or a number " + presetNumbers();
                     p.presetText = *v;
                     return std::string();
                 }});
    t.push_back(
        {"", "--luminance", "X", C::Both,
         [](Mode) -> std::string { return "luminance strength, within the preset's range"; },
         [](P& p, S typed, V v) { return readNumber(typed, v, p.options.luminance); }});
    t.push_back(
        {"", "--chrominance", "Y", C::Both,
         [](Mode) -> std::string { return "chrominance strength, within the preset's range"; },
         [](P& p, S typed, V v) { return readNumber(typed, v, p.options.chrominance); }});
    t.push_back({"", "--threshold", "T", C::Both,
                 [](Mode) -> std::string { return "blend threshold, within the preset's range"; },
                 [](P& p, S typed, V v) { return readNumber(typed, v, p.options.threshold); }});
    t.push_back({"", "--sharpen", "S", C::Both,
                 [](Mode) {
                     return "apply \"" + filterName(kFilterSharpenLuminance) +
                            "\": " + paramHelp(kFilterSharpenLuminance, 0, "S");
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return std::string("--sharpen needs a value");
                     // Kept as text until readSharpen parses it, so a bad number is reported after
                     // any preset or strength error, wherever it stood on the line.
                     p.sharpenText = *v;
                     return std::string();
                 }});
    t.push_back({"", "--unsharp", "R,I", C::Both,
                 [](Mode) {
                     // Parameter 0 is the radius and 1 the intensity; readUnsharp checks its two
                     // numbers against the same positions.
                     return "apply \"" + filterName(kFilterUnsharpMask) +
                            "\": " + paramHelp(kFilterUnsharpMask, 0, "R") + ", " +
                            paramHelp(kFilterUnsharpMask, 1, "I");
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return std::string("--unsharp needs RADIUS,INTENSITY");
                     p.unsharpText = *v;
                     return std::string();
                 }});
    t.push_back({"", "--protect-mask", "MASK", C::Both,
                 [](Mode) -> std::string {
                     return "let INPUT show through where MASK is marked: its alpha,\n"
                            "or its grey level when it is opaque (same size as INPUT;\n"
                            "batch ignores it, a mask belongs to one photo)";
                 },
                 [](P& p, S, V v) {
                     // Stores the name only. The image is neither opened nor compared in size with
                     // INPUT at this point.
                     return readText(v, p.options.protectMask,
                                     "--protect-mask needs an image file");
                 }});
    // An amount without a mask, or outside the limits, is refused in checkCombinations, so
    // --protect may come before --protect-mask.
    t.push_back({"", "--protect", "A", C::Both,
                 [](Mode) {
                     return textf("how much shows through at full marks, %g to %g (default %g)",
                                  double(kProtectMin), double(kProtectMax),
                                  double(kDefaultProtectAmount));
                 },
                 [](P& p, S typed, V v) { return readNumber(typed, v, p.options.protect); }});
}

// What the written files hold.
void addOutputFormatOptions(std::vector<OptionSpec>& t) {
    t.push_back({"", "--format", "F", C::Both,
                 [](Mode mode) {
                     // The mode matters because an unset format has a different fallback in each
                     // command. Parsing leaves the optional empty and does not work out that
                     // fallback.
                     return outputFormatsText() + "\n(default: " +
                            (mode == Mode::Denoise
                                 ? "from OUTPUT's extension, else png"
                                 : "the source's format when it is one of these, else png") +
                            ")";
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return "--format needs one of " + writableExtensionsText();
                     // Uninitialised until imageFileTypeFromString succeeds, so it must not be
                     // used on the failing path.
                     ImageFileType type;
                     if (!imageFileTypeFromString(convertFileType(*v), type))
                         return "unknown format '" + *v + "' (" + writableExtensionsText() + ")";
                     p.options.format = type;
                     return std::string();
                 }});
    t.push_back({"", "--passes", textf("%d|%d", kMinPasses, kMaxPasses), C::Both,
                 [](Mode) {
                     // The default is taken from a fresh Options, so the help follows the member
                     // initialiser in the header.
                     return textf("%d adds the engine's second (Wiener) pass: a little\n"
                                  "cleaner, about three times slower (default %d)",
                                  kMaxPasses, Options().passes);
                 },
                 [](P& p, S, V v) {
                     // Writes straight into the options, even for a number out of range; that is
                     // harmless only because the error returned here ends the parse.
                     if (!v || !parseInt(*v, kMinPasses, kMaxPasses, p.options.passes))
                         return textf("--passes needs %d or %d", kMinPasses, kMaxPasses);
                     return std::string();
                 }});
    t.push_back({"", "--depth", "8|16", C::Both,
                 [](Mode) -> std::string {
                     return "bits per sample of PNG and TIFF output (default: 16\n"
                            "when the source has more than 8, else 8; 16 from an\n"
                            "8-bit source is allowed but gains nothing)";
                 },
                 [](P& p, S, V v) {
                     int bits = 0;
                     // parseInt can only bound the number, so 12 gets through it and is turned
                     // away by the two comparisons that follow.
                     if (!v || !parseInt(*v, 8, 16, bits) || (bits != 8 && bits != 16))
                         return std::string("--depth needs 8 or 16");
                     p.options.depth = bits;
                     return std::string();
                 }});
    t.push_back({"", "--quality", "Q", C::Both,
                 [](Mode) {
                     return textf("%d-%d for JPEG (default 100) and WebP (default:\n"
                                  "lossless; Q makes it lossy)",
                                  kMinQuality, kMaxQuality);
                 },
                 [](P& p, S, V v) {
                     int q = 0;
                     if (!v || !parseInt(*v, kMinQuality, kMaxQuality, q))
                         return textf("--quality needs a whole number from %d to %d", kMinQuality,
                                      kMaxQuality);
                     // Whether the output format has a quality setting at all is a separate
                     // question, answered by formatConflict.
                     p.options.quality = q;
                     return std::string();
                 }});
}

// How the run behaves and what it says.
void addRunOptions(std::vector<OptionSpec>& t) {
    t.push_back({"", "--strict", "", C::Both,
                 [](Mode) -> std::string { return "fail on a damaged source instead of warning"; },
                 [](P& p, S, V) {
                     p.options.strict = true;
                     return std::string();
                 }});
    t.push_back({"", "--max-memory", "SIZE", C::Both,
                 [](Mode) {
                     // The default bound is worked out when the help is printed, so the figure
                     // shown is that of the machine running it. The cast matches %llu whatever
                     // integer type megabytes returns.
                     return textf(
                         "refuse pictures whose run needs more (e.g. 8G, 512M;\n"
                         "plain numbers are MB; default: half the memory, %llu MB)",
                         static_cast<unsigned long long>(megabytes(defaultRunMemoryBound())));
                 },
                 [](P& p, S, V v) {
                     if (!v)
                         return std::string("--max-memory needs a size such as 8G or 512M");
                     if (!parseMemorySize(*v, p.options.maxMemory))
                         return "--max-memory: '" + *v + "' is not a size such as 8G or 512M";
                     return std::string();
                 }});
    t.push_back({"-q", "--quiet", "", C::Both,
                 [](Mode) -> std::string {
                     return "no progress bar, no messages except errors and warnings";
                 },
                 [](P& p, S, V) {
                     p.options.quiet = true;
                     return std::string();
                 }});
    t.push_back({"-v", "--verbose", "", C::Both,
                 [](Mode) -> std::string { return "show the engine's log on standard output"; },
                 [](P& p, S, V) {
                     p.options.verbose = true;
                     return std::string();
                 }});
    t.push_back({"-h", "--help", "", C::Both, [](Mode) -> std::string { return "show this help"; },
                 [](P& p, S, V) {
                     // Setting this stops readWords before the next word and makes
                     // parseDenoiseOptions skip the final checks, so help works without inputs.
                     // The caller has to test the flag, as the return value is 0.
                     p.options.help = true;
                     return std::string();
                 }});
}

// The order of these calls is the order of the groups in --help.
std::vector<OptionSpec> makeTable() {
    std::vector<OptionSpec> t;
    addDestinationOptions(t);
    addStrengthOptions(t);
    addOutputFormatOptions(t);
    addRunOptions(t);
    return t;
}

// ----------------------------------------------------------- after the last option

std::string resolvePreset(ParsedOptions& p) {
    Options& o = p.options;
    // With no --preset the text is empty and the default index in Options stands. "auto" sets only
    // the flag and leaves that index alone, so later code must test autoPreset before using it.
    if (isAutoPresetName(p.presetText)) {
        o.autoPreset = true;
    } else if (!p.presetText.empty()) {
        const PresetChoice choice = findPreset(p.presetText);
        if (choice.index < 0)
            return choice.error + "; see 'velmora-cli presets'";
        o.preset = choice.index;
    }
    return "";
}

// The strengths against the chosen preset's ranges.
std::string checkStrengths(const Options& o) {
    // No photo has been measured yet, so the automatic preset is built from default noise levels;
    // only its minimum and maximum limits are used here.
    const DenoisePresetItem item =
        o.autoPreset ? autoPresetItem(NoiseLevels{}) : factoryPresetItem(o.preset);
    const std::string of = o.autoPreset ? std::string("preset \"") + kAutoPresetTitle + "\""
                                        : "preset " + std::to_string(presetNumber(o.preset)) +
                                              " \"" + item.typeTitle + "\"";
    // Strengths that were not given are skipped. When several are out of range only the first is
    // reported, in the order luminance, chrominance, threshold.
    std::string error;
    if (o.luminance)
        error = outsideRange("--luminance", *o.luminance, item.minLuminance, item.maxLuminance, of);
    if (error.empty() && o.chrominance)
        error = outsideRange("--chrominance", *o.chrominance, item.minChrominance,
                             item.maxChrominance, of);
    if (error.empty() && o.threshold)
        error = outsideRange("--threshold", *o.threshold, item.minThreshold, item.maxThreshold, of);
    return error;
}

// The limits come from the filter table by the same filter and parameter numbers the help uses.
// `option` may carry an extra word, as in "--unsharp radius", to tell the user which number is
// wrong.
std::string outsideFilterRange(const std::string& option, float value, int filter, int param) {
    return outsideRange(option, value, GetFilterParamMin(filter, param),
                        GetFilterParamMax(filter, param), "\"" + filterName(filter) + "\"");
}

std::string readSharpen(const std::string& text, SharpenSettings& s) {
    float v;
    if (!parseFloat(text, v))
        return "--sharpen: '" + text + "' is not a number";
    if (std::string error = outsideFilterRange("--sharpen", v, kFilterSharpenLuminance, 0);
        !error.empty())
        return error;
    // Reached only when the number parsed and lies in range, so a refused value never leaves the
    // filter switched on.
    s.sharpenLuminanceOn = true;
    s.sharpness = v;
    return "";
}

std::string readUnsharp(const std::string& text, SharpenSettings& s) {
    // Splits at the first comma: "2,30" gives radius 2 and intensity 30. In "1,2,3" the second
    // part is "2,3", which parseFloat refuses, and "2, 30" fails on the blank.
    const size_t comma = text.find(',');
    float r, in;
    if (comma == std::string::npos || !parseFloat(text.substr(0, comma), r) ||
        !parseFloat(text.substr(comma + 1), in))
        return "--unsharp: '" + text + "' is not RADIUS,INTENSITY";
    std::string error = outsideFilterRange("--unsharp radius", r, kFilterUnsharpMask, 0);
    if (error.empty())
        error = outsideFilterRange("--unsharp intensity", in, kFilterUnsharpMask, 1);
    if (!error.empty())
        return error;
    // The switch and both numbers are set together after all checks, so the settings are never
    // half filled.
    s.unsharpMaskOn = true;
    s.unsharpRadius = r;
    s.unsharpIntensity = in;
    return "";
}

// Options that exclude or need each other.
std::string checkCombinations(const Options& o) {
    if (o.quiet && o.verbose)
        return "--quiet and --verbose exclude each other";
    // The reverse is allowed: a mask without --protect is accepted and leaves the amount unset.
    if (o.protect && o.protectMask.empty())
        return "--protect needs --protect-mask MASK";
    if (o.protect && !(*o.protect >= kProtectMin && *o.protect <= kProtectMax))
        return "--protect " + std::to_string(*o.protect) + " is outside 0 to 1";
    return "";
}

std::string checkDenoiseInputs(const Options& o) {
    // The count includes words after "--" and a lone "-", as readWords stores them all as inputs.
    if (o.inputs.size() != 1)
        return o.inputs.empty() ? "no input file" : "one input file only (use 'batch' for several)";
    return "";
}

std::string checkBatchInputs(const Options& o) {
    // A list file counts as input even though it may turn out to be empty, which cannot be known
    // before it is read.
    if (o.inputs.empty() && o.inputLists.empty())
        return "no input files";
    if (o.dest.empty())
        return "--dest DIR is required";
    // Only an explicit format can be judged now. Without one the output type depends on each
    // source, so --depth 16 or --quality may suit some files and not others.
    if (o.format)
        if (std::string conflict = formatConflict(o, *o.format); !conflict.empty())
            return conflict;
    if (o.shard && o.shardFromEnv)
        return "--shard and --shard-from-env exclude each other";
    // A count alone does not say which shard to take; the number K has to come from the
    // environment.
    if (o.shards && !o.shardFromEnv)
        return "--shards goes with --shard-from-env";
    if (o.nulSeparated && o.inputLists.empty())
        return "-0 goes with --inputs-from";
    return "";
}

// The checks that need every option, in the order their errors are said.
std::string finishOptions(Mode mode, ParsedOptions& p) {
    Options& o = p.options;
    // Must come first, because checkStrengths takes its limits from the preset chosen here. The
    // input checks come last, so a bad value is reported before a missing file.
    std::string error = resolvePreset(p);
    if (error.empty())
        error = checkStrengths(o);
    if (error.empty() && p.sharpenText)
        error = readSharpen(*p.sharpenText, o.sharpen);
    if (error.empty() && p.unsharpText)
        error = readUnsharp(*p.unsharpText, o.sharpen);
    if (error.empty())
        error = checkCombinations(o);
    if (error.empty())
        error = mode == Mode::Denoise ? checkDenoiseInputs(o) : checkBatchInputs(o);
    return error;
}

// An option of the other command is treated as unknown: --dest is not found in denoise mode. The
// pointer stays valid for the whole run, since the table is never changed. An empty word would
// match an entry without a short name, but readWords files empty words as inputs first.
const OptionSpec* findOption(Mode mode, const std::string& word) {
    for (const OptionSpec& entry : denoiseOptionTable())
        if (entry.isNamed(word) && entry.takenBy(mode))
            return &entry;
    return nullptr;
}

// Reads the words; empty when they are all known and their values usable.
std::string readWords(Mode mode, int argc, char** argv, ParsedOptions& p) {
    bool optionsEnded = false;
    // Starts at 0, so argv must begin after the program and command names. The help flag is tested
    // before each word, so nothing after --help is read or complained about.
    for (int i = 0; i < argc && !p.options.help; ++i) {
        std::string arg = argv[i];
        // An input whose name begins with a dash is taken for an option unless "--" comes before
        // it.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            p.options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Must run before the lookup: findOption compares whole words, so `arg` has to be the bare
        // name by then, without "=value".
        const std::optional<std::string> inlineValue = splitInlineValue(arg);
        const OptionSpec* entry = findOption(mode, arg);
        if (!entry)
            return "unknown option '" + arg + "'";
        std::string value;
        // takeValue is given `i` so that it can step over a value standing in the next word;
        // otherwise the loop would read that value as an input. When there is none the reader gets
        // null and words the error itself.
        const bool given = entry->takesValue() && takeValue(inlineValue, i, argc, argv, value);
        if (std::string error = entry->read(p, arg, given ? &value : nullptr); !error.empty())
            return error;
    }
    return "";
}

// Returns the exit status so that a caller can print the error and leave in one statement.
int usage(Mode mode, const std::string& message) {
    std::fprintf(stderr, "velmora-cli %s: %s\n", modeName(mode), message.c_str());
    std::fprintf(stderr, "Try 'velmora-cli %s --help'.\n", modeName(mode));
    return 2;
}

// "  -o, --output OUTPUT  file to write": the names, then the text from column 23.
std::string helpLines(const OptionSpec& entry, Mode mode) {
    // The entry must have a help function, as it is called unchecked; denoiseUsageText filters out
    // those without one.
    constexpr size_t kTextColumn = 23;
    std::string names = "  ";
    if (!entry.shortName.empty())
        names += entry.shortName + ", ";
    names += entry.longName;
    if (entry.takesValue())
        names += " " + entry.valueName;
    // At least two blanks separate names and text. "  -o, --output OUTPUT" is 21 characters, and
    // 21 + 2 fits in 23, so two blanks reach the column exactly. With 22 or more the text starts
    // further right instead.
    names.append(names.size() + 2 <= kTextColumn ? kTextColumn - names.size() : 2, ' ');
    std::string out = names;
    for (char c : entry.help(mode)) {
        out += c;
        // Indents the continuation lines to the same column, which lets help texts break lines
        // with a bare newline.
        if (c == '\n')
            out.append(kTextColumn, ' ');
    }
    return out + "\n";
}

const char* usageHead(Mode mode) {
    if (mode == Mode::Denoise)
        return "usage: velmora-cli denoise INPUT [-o OUTPUT] [OPTIONS]\n"
               "\n"
               "Denoises the whole photo INPUT at full resolution and saves it with the\n"
               "metadata of INPUT. Without -o the result goes beside INPUT as\n"
               "NAME-d.FORMAT, with \" 1\", \" 2\", ... added instead of overwriting a file.\n"
               "An explicit OUTPUT is replaced, but never when it is INPUT itself.\n"
               "\n";
    return "usage: velmora-cli batch INPUT... --dest DIR [OPTIONS]\n"
           "\n"
           "Denoises each INPUT and saves it into DIR (created if missing) under its own\n"
           "file name, made unique with \" 1\", \" 2\", ... instead of overwriting a file.\n"
           "A source whose extension is not one of the output formats is written as\n"
           "NAME.png (or as --format says). Files that cannot be read or written are\n"
           "skipped and listed at the end; the exit status is then 1.\n"
           "\n";
}

// Shared by both commands. The last option line already ends in a newline, so the two at the start
// leave two empty lines.
constexpr const char* kUsageTail =
    "\n"
    "\n"
    "16-bit PNG and TIFF, raw files and EXR are denoised at full precision. Alpha\n"
    "is kept by PNG, TIFF, WebP and GIF; JPEG and BMP get the picture over white.\n"
    "Grey pictures are denoised as luminance and written as grey where the\n"
    "format allows.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

}  // namespace

// These are the words the user types, and usage repeats them in its "Try ... --help" hint.
const char* modeName(Mode m) {
    return m == Mode::Denoise ? "denoise" : "batch";
}

// Built on the first call and kept until exit; C++ makes this initialisation happen once even with
// several threads. Code that fills the table must not call this function.
const std::vector<OptionSpec>& denoiseOptionTable() {
    static const std::vector<OptionSpec> table = makeTable();
    return table;
}

int parseDenoiseOptions(Mode mode, int argc, char** argv, Options& o) {
    // ParsedOptions refers to `o` itself, so values land there as they are read. After a failure
    // `o` is partly filled and should not be used, and it should start out with its defaults.
    ParsedOptions p{o, {}, {}, {}};
    std::string error = readWords(mode, argc, argv, p);
    if (error.empty() && !o.help)
        error = finishOptions(mode, p);
    return error.empty() ? 0 : usage(mode, error);
}

std::string denoiseUsageText(Mode mode) {
    std::string text = usageHead(mode);
    // Skips options of the other command and those explained in another entry's text.
    for (const OptionSpec& entry : denoiseOptionTable())
        if (entry.takenBy(mode) && entry.help)
            text += helpLines(entry, mode);
    return text + kUsageTail;
}

// Also usable once the output type of a single file is known. Only options that were given can
// conflict: --depth 8 passes for every type, while --depth 16 is refused for a type that
// formatHoldsSixteenBits rejects.
std::string formatConflict(const Options& o, ImageFileType type) {
    const std::string ext = imageFileTypeExtension(type);
    if (o.depth && *o.depth == 16 && !formatHoldsSixteenBits(type))
        return "--depth 16 needs png or tif output (" + ext + " holds 8 bits per sample)";
    if (o.quality && !formatTakesQuality(type))
        return "--quality applies to jpg and webp output, not " + ext;
    return "";
}
