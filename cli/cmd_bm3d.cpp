// velmora-cli bm3d: runs the BM3D engine directly on a PNG, optionally adding
// synthetic noise first and measuring the result against a clean reference.
#include "commands.h"
#include "option_words.h"

#include "bm3d.h"
#include "io_png.h"
#include "noise_metrics.h"
#include "utilities.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: velmora-cli bm3d INPUT.png --sigma S -o OUTPUT.png [--add-noise] [--seed N]\n"
    "       [--noisy-out F] [--wiener] [--basic-out F] [--transform dct|bior]\n"
    "       [--colorspace yuv|ycbcr|opp|none] [--reference CLEAN.png]\n";

void printHelp() {
    std::printf(
        "%s"
        "\n"
        "Denoises a PNG with the BM3D engine.\n"
        "\n"
        "  INPUT.png              the noisy picture (grey or RGB; an alpha channel is dropped,\n"
        "                         16-bit samples are read as their high 8 bits)\n"
        "  --sigma S              noise level of the RGB planes on the 0..255 scale, above 0\n"
        "                         and at most 255; sets the per-channel noise levels and the\n"
        "                         patch size (12x12 for S >= 40 with the DCT, else 8x8)\n"
        "  -o, --output F         where to write the result (PNG, must end in .png)\n"
        "  --add-noise            add white Gaussian noise of S to INPUT before denoising\n"
        "                         (the noisy picture is not clamped to 0..255)\n"
        "  --seed N               seed of the noise (0..4294967295), for reproducible runs;\n"
        "                         without it every run draws different noise\n"
        "  --noisy-out F          also write the noisy picture (needs --add-noise)\n"
        "  --wiener               run the second (Wiener) pass and write its estimate; without\n"
        "                         it the result is the first (hard-thresholding) estimate\n"
        "  --basic-out F          also write the first-pass estimate\n"
        "  --transform dct|bior   2-D patch transform of both passes (default dct)\n"
        "  --colorspace yuv|ycbcr|opp|none\n"
        "                         colour space the passes work in (default yuv)\n"
        "  --reference CLEAN.png  print PSNR and RMSE of the noisy input, the basic and (with\n"
        "                         --wiener) the final estimate against this clean picture,\n"
        "                         measured on the 8-bit images as written\n"
        "  -h, --help             show this text\n"
        "\n"
        "Exit status: 0 success, 1 a file could not be read or written or a signal ended the\n"
        "run, 2 bad arguments.\n"
        "Standard output gets the size of each picture read (the engine's log is not shown).\n",
        kUsage);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "velmora-cli bm3d: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int fileError(const std::string& message) {
    std::fprintf(stderr, "velmora-cli bm3d: %s\n", message.c_str());
    return 1;
}

// Whole-string parses: no sign tricks, no trailing junk, no empty string.
std::optional<float> parseSigma(const char* s) {
    if (!*s || std::isspace(static_cast<unsigned char>(*s)))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 255.0)
        return std::nullopt;
    return static_cast<float>(v);
}

std::optional<uint32_t> parseSeed(const char* s) {
    if (!*s || *s < '0' || *s > '9')
        return std::nullopt;  // strtoul would accept "-1"
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

bool endsWithPng(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// An output is written to a temporary file beside its target and renamed over it
// once complete, so a failed or interrupted run never leaves a truncated PNG. The
// temporary is created before the engine runs: an unwritable destination fails in
// milliseconds instead of after the whole denoise.
class PendingOutput {
public:
    explicit PendingOutput(std::string path) : m_path(std::move(path)) {}
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() {
        if (!m_tmp.empty())
            std::remove(m_tmp.c_str());
    }

    const std::string& path() const { return m_path; }

    bool prepare(std::string& error) {
        std::error_code ec;
        if (fs::is_directory(m_path, ec)) {
            error = "cannot write " + m_path + ": is a directory";
            return false;
        }
        std::string tmp = m_path + ".part-" + std::to_string(::getpid());
        FILE* f = std::fopen(tmp.c_str(), "wbx");
        if (!f) {
            error = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(f);
        m_tmp = std::move(tmp);
        return true;
    }

    bool commit(const std::vector<float>& img, unsigned w, unsigned h, unsigned c,
                std::string& error) {
        if (!savePngImage(m_tmp, img, w, h, c, error)) {
            // The message names the temporary; the user asked for m_path.
            error = "cannot write " + m_path + error.substr(("cannot write " + m_tmp).size());
            return false;
        }
        if (std::rename(m_tmp.c_str(), m_path.c_str()) != 0) {
            error = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
        m_tmp.clear();
        return true;
    }

private:
    std::string m_path;
    std::string m_tmp;
};

// What the PNG holds: samples rounded and clamped to 8 bits.
std::vector<float> quantized(const std::vector<float>& img) {
    std::vector<float> q(img.size());
    for (size_t i = 0; i < img.size(); ++i) {
        const float v = std::floor(img[i] + 0.5f);
        q[i] = v < 0.f ? 0.f : (v > 255.f ? 255.f : v);
    }
    return q;
}

void printQuality(const char* label, const std::vector<float>& img,
                  const std::vector<float>& reference) {
    float psnr = 0.f, rmse = 0.f;
    if (compute_psnr(quantized(img), reference, &psnr, &rmse) != 0)
        return;
    std::printf("%s PSNR = %.4f\n%s RMSE = %.4f\n", label, psnr, label, rmse);
}

// A grey PNG with alpha loads as two planes; the engine handles grey or RGB
// only (a second plane would be denoised with no noise level), so its alpha
// goes the way an RGBA file's does.
void dropAlpha(std::vector<float>& img, unsigned w, unsigned h, unsigned& c) {
    if (c != 2)
        return;
    img.resize(size_t(w) * h);
    c = 1;
}

void ignoreProgress(int32_t, int32_t, int32_t, const uint8_t*, DenoiseParameter*) {}

// SIGINT, SIGTERM or SIGHUP cancel the engine at its next check point, so the
// run ends through the normal returns and no temporary output stays behind. A
// second signal is not caught: it ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<DenoiseParameter*> g_running{nullptr};
static_assert(std::atomic<DenoiseParameter*>::is_always_lock_free);

void onSignal(int) {
    g_interrupted = 1;
    if (DenoiseParameter* p = g_running.load(std::memory_order_relaxed))
        p->cancelRequested.store(1, std::memory_order_relaxed);
}

void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// The engine run with the signals above able to cancel it.
int runCancellable(float sigma, std::vector<float>& work, std::vector<float>& basic,
                   std::vector<float>& final, unsigned w, unsigned h, unsigned c,
                   unsigned transform, unsigned colorSpace, DenoiseParameter& param) {
    g_running.store(&param);
    if (g_interrupted)
        param.cancelRequested.store(1, std::memory_order_relaxed);
    const int status = run_bm3d(sigma, work, basic, final, w, h, c, true, true, transform,
                                transform, colorSpace, &param, ignoreProgress);
    g_running.store(nullptr);
    return status;
}

struct Options {
    std::string input, output, noisyOut, basicOut, reference;
    float sigma = 0.f;
    bool haveSigma = false;
    bool addNoise = false;
    bool wiener = false;
    std::optional<uint32_t> seed;
    unsigned transform = bm3d::DCT;
    unsigned colorSpace = bm3d::YUV;
};

bool takesValue(const std::string& arg) {
    return arg == "--sigma" || arg == "--seed" || arg == "-o" || arg == "--output" ||
           arg == "--noisy-out" || arg == "--basic-out" || arg == "--reference" ||
           arg == "--transform" || arg == "--colorspace";
}

int setTransform(const std::string& v, Options& o) {
    if (v == "dct")
        o.transform = bm3d::DCT;
    else if (v == "bior")
        o.transform = bm3d::BIOR;
    else
        return usageError("--transform must be dct or bior, not '" + v + "'");
    return 0;
}

int setColorSpace(const std::string& v, Options& o) {
    if (v == "yuv")
        o.colorSpace = bm3d::YUV;
    else if (v == "ycbcr")
        o.colorSpace = bm3d::YCBCR;
    else if (v == "opp")
        o.colorSpace = bm3d::OPP;
    else if (v == "none")
        o.colorSpace = bm3d::NONE;
    else
        return usageError("--colorspace must be yuv, ycbcr, opp or none, not '" + v + "'");
    return 0;
}

// One option of takesValue with its value: 0, or 2 (usage error reported).
int setValueOption(const std::string& arg, const std::string& v, Options& o) {
    if (arg == "--sigma") {
        const auto s = parseSigma(v.c_str());
        if (!s)
            return usageError("--sigma must be a number above 0 and at most 255, not '" + v + "'");
        o.sigma = *s;
        o.haveSigma = true;
    } else if (arg == "--seed") {
        o.seed = parseSeed(v.c_str());
        if (!o.seed)
            return usageError("--seed must be an integer 0..4294967295, not '" + v + "'");
    } else if (arg == "-o" || arg == "--output") {
        o.output = v;
    } else if (arg == "--noisy-out") {
        o.noisyOut = v;
    } else if (arg == "--basic-out") {
        o.basicOut = v;
    } else if (arg == "--reference") {
        o.reference = v;
    } else if (arg == "--transform") {
        return setTransform(v, o);
    } else {
        return setColorSpace(v, o);
    }
    return 0;
}

// The options together: what is required, and outputs that are PNG files
// distinct from the input, the reference and each other. 0, or 2 (reported).
int checkOptions(const Options& o) {
    if (o.input.empty())
        return usageError("no input file");
    if (!o.haveSigma)
        return usageError("--sigma is required");
    if (o.output.empty())
        return usageError("-o OUTPUT.png is required");
    if (!o.addNoise && (o.seed || !o.noisyOut.empty()))
        return usageError("--seed and --noisy-out need --add-noise");

    const std::string* outputs[] = {&o.output, &o.noisyOut, &o.basicOut};
    for (size_t a = 0; a < 3; ++a) {
        const std::string& out = *outputs[a];
        if (out.empty())
            continue;
        if (!endsWithPng(out))
            return usageError("output '" + out + "' must end in .png");
        if (sameFile(out, o.input))
            return usageError("output '" + out + "' would overwrite the input");
        if (!o.reference.empty() && sameFile(out, o.reference))
            return usageError("output '" + out + "' would overwrite the reference");
        for (size_t b = a + 1; b < 3; ++b)
            if (!outputs[b]->empty() && sameFile(out, *outputs[b]))
                return usageError("'" + out + "' is given as two outputs");
    }
    return 0;
}

// 0 parsed, 2 usage error (already reported), -1 help shown.
int parseArguments(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printHelp();
            return -1;
        }
        const std::optional<std::string> inlineValue = splitInlineValue(arg);
        const bool isFlag = arg == "--add-noise" || arg == "--wiener";
        if (isFlag && inlineValue)
            return usageError(arg + " takes no value");

        if (arg == "--add-noise") {
            o.addNoise = true;
        } else if (arg == "--wiener") {
            o.wiener = true;
        } else if (takesValue(arg)) {
            std::string v;
            if (!takeValue(inlineValue, i, argc, argv, v))
                return usageError(arg + " needs a value");
            if (const int rc = setValueOption(arg, v, o); rc != 0)
                return rc;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else {
            if (!o.input.empty())
                return usageError("more than one input: '" + o.input + "' and '" + arg + "'");
            o.input = arg;
        }
    }
    return checkOptions(o);
}

// loadPngImage with its progress text shown only once the picture has loaded:
// a failure's message then starts its own line on a terminal.
bool loadLogged(const std::string& path, std::vector<float>& img, unsigned& w, unsigned& h,
                unsigned& c, std::string& error) {
    std::ostringstream log;
    if (!loadPngImage(path, img, w, h, c, error, &log))
        return false;
    std::fputs(log.str().c_str(), stdout);
    return true;
}

// The reference picture, in the input's size and planes; false with the reason.
bool loadReference(const std::string& path, unsigned w, unsigned h, unsigned c,
                   std::vector<float>& reference, std::string& error) {
    unsigned rw = 0, rh = 0, rc = 0;
    if (!loadLogged(path, reference, rw, rh, rc, error))
        return false;
    dropAlpha(reference, rw, rh, rc);
    // A grey reference of a colour input (its three planes were equal) is
    // compared as three equal planes.
    if (rw == w && rh == h && rc == 1 && c == 3) {
        reference.resize(size_t(w) * h * 3);
        std::copy_n(reference.begin(), size_t(w) * h, reference.begin() + size_t(w) * h);
        std::copy_n(reference.begin(), size_t(w) * h, reference.begin() + 2 * size_t(w) * h);
        rc = 3;
    }
    if (rw != w || rh != h || rc != c) {
        error = "reference " + path + " is " + std::to_string(rw) + "x" + std::to_string(rh) + "x" +
                std::to_string(rc) + ", input is " + std::to_string(w) + "x" + std::to_string(h) +
                "x" + std::to_string(c);
        return false;
    }
    return true;
}

// The engine's record for one run over the whole w x h x c picture with the
// options' passes, transform and colour space, and the per-channel noise levels
// of `sigmaTable` (a grey picture uses the first for every channel).
void fillWholePictureRecord(DenoiseParameter& param, const Options& o,
                            const std::vector<float>& sigmaTable, unsigned w, unsigned h,
                            unsigned c) {
    param.runWienerPass = o.wiener ? 1 : 0;
    param.lumaSigma = sigmaTable[0];
    param.chromaSigmaU = sigmaTable[c > 1 ? 1 : 0];
    param.chromaSigmaV = sigmaTable[c > 2 ? 2 : 0];
    param.imageWidth = static_cast<int32_t>(w);
    param.imageHeight = static_cast<int32_t>(h);
    param.channelCount = c;
    param.useSdWeightHard = true;
    param.useSdWeightWiener = true;
    param.transformHard = o.transform;
    param.transformWiener = o.transform;
    param.colorSpace = o.colorSpace;
    param.regionWidth = w;
    param.regionHeight = h;
    param.fullImage = 1;
    param.viewScale = 1.f;
}

// The noisy picture's and the estimates' distance from the reference.
void printQualities(bool wiener, const std::vector<float>& reference,
                    const std::vector<float>& noisy, const std::vector<float>& basic,
                    const std::vector<float>& final) {
    printQuality("noisy:", noisy, reference);
    printQuality("basic:", basic, reference);
    if (wiener)
        printQuality("final:", final, reference);
}

}  // namespace

int cmd_bm3d(int argc, char** argv) {
    Options o;
    const int parsed = parseArguments(argc, argv, o);
    if (parsed == -1)
        return 0;
    if (parsed != 0)
        return parsed;

    catchSignals();
    std::string error;
    PendingOutput output(o.output);
    std::optional<PendingOutput> noisyOut, basicOut;
    if (!o.noisyOut.empty())
        noisyOut.emplace(o.noisyOut);
    if (!o.basicOut.empty())
        basicOut.emplace(o.basicOut);

    std::vector<float> input;
    unsigned w = 0, h = 0, c = 0;
    if (!loadLogged(o.input, input, w, h, c, error))
        return fileError(error);
    dropAlpha(input, w, h, c);

    std::vector<float> reference;
    if (!o.reference.empty() && !loadReference(o.reference, w, h, c, reference, error))
        return fileError(error);

    if (!output.prepare(error) || (noisyOut && !noisyOut->prepare(error)) ||
        (basicOut && !basicOut->prepare(error)))
        return fileError(error);

    std::vector<float> noisy;
    if (o.addNoise) {
        add_noise(input, noisy, o.sigma, o.seed);
        input.clear();
        input.shrink_to_fit();
        if (noisyOut && !noisyOut->commit(noisy, w, h, c, error))
            return fileError(error);
    } else {
        noisy.swap(input);
    }

    std::vector<float> sigmaTable(c, 0.f);
    if (estimate_sigma(o.sigma, sigmaTable, c, o.colorSpace) != 0 || sigmaTable.size() < c)
        return usageError("unknown colour space");

    DenoiseParameter param;
    fillWholePictureRecord(param, o, sigmaTable, w, h, c);

    // run_bm3d converts its input to the colour space and back in place, which
    // is not an exact round trip: measure the noisy picture on an untouched copy.
    std::vector<float> measured;
    if (!reference.empty())
        measured = noisy;
    std::vector<float> work = std::move(noisy);
    std::vector<float> basic, final;
    const int status =
        runCancellable(o.sigma, work, basic, final, w, h, c, o.transform, o.colorSpace, param);
    if (g_interrupted)
        return fileError("interrupted by a signal before the result was written");
    if (status == kBm3dOutOfMemory)
        return fileError("not enough memory to denoise " + o.input);
    if (status != 0)
        return fileError("the engine failed on " + o.input + " (status " + std::to_string(status) +
                         ")");

    if (basicOut && !basicOut->commit(basic, w, h, c, error))
        return fileError(error);
    if (!output.commit(o.wiener ? final : basic, w, h, c, error))
        return fileError(error);

    if (!reference.empty())
        printQualities(o.wiener, reference, measured, basic, final);
    std::fflush(stdout);
    return 0;
}
