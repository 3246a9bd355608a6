// velmora-cli estimate: the measured noise of each photo and the strengths the
// "Auto" preset would take for it, one line a file.
#include "BatchReport.h"
#include "commands.h"

#include "AutoPreset.h"
#include "ImageCodec.h"
#include "NoiseEstimate.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The key names and the line layout quoted here are written out again in the printf calls of
// cmd_estimate, so the two have to change together.
void printUsage(FILE* to) {
    std::fprintf(
        to,
        "usage: velmora-cli estimate FILE... [--json]\n"
        "\n"
        "Measures the noise of each photo: its standard deviation on the 0..255 scale\n"
        "in the luminance plane and in the two colour planes, and the strengths the\n"
        "\"Auto\" preset sets from it. One line a file:\n"
        "  FILE: luminance L, colour C (U u, V v); auto: luminance X, chrominance Y, threshold T\n"
        "\n"
        "  --json      one JSON object a line instead, with the keys file, luminance,\n"
        "              colour, chroma_u, chroma_v, patches, auto_luminance,\n"
        "              auto_chrominance, auto_threshold (or file and error)\n"
        "  -h, --help  show this help\n"
        "\n"
        "A file that cannot be read is reported and skipped; the exit status is then 1.\n"
        "Exit status: 0 success, 1 failure, 2 bad usage.\n");
}

}  // namespace

// Parses all arguments before touching a file, so --json counts for every file wherever it stands,
// and an unknown option ends the run with 2 before anything is measured. The files are then
// decoded, measured and printed one by one in the order given. argv holds no command name here,
// hence the loop from 0.
int cmd_estimate(int argc, char** argv) {
    std::vector<std::string> files;
    bool json = false, optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty word count as file names, and so does everything after "--": in
        // "-- --json" the second word is a file.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "velmora-cli estimate: unknown option '%s'\n", arg.c_str());
            std::fprintf(stderr, "Try 'velmora-cli estimate --help'.\n");
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "velmora-cli estimate: no input files\n");
        std::fprintf(stderr, "Try 'velmora-cli estimate --help'.\n");
        return 2;
    }

    // Turns 1 at the first unreadable file and is never reset, so later successes do not hide the
    // failure.
    int status = 0;
    for (const std::string& file : files) {
        // Declared inside the loop, so one picture's pixels are released before the next is
        // decoded.
        RgbaImage picture;
        std::string error;
        if (!decodeImageFile(file, picture, error)) {
            status = 1;
            std::fprintf(stderr, "velmora-cli estimate: %s\n", error.c_str());
            // The message goes to stderr in both modes; with --json stdout gets an object too, so
            // a reader still finds one line for each file.
            if (json)
                std::printf("{\"file\": %s, \"error\": %s}\n", jsonString(file).c_str(),
                            jsonString(error).c_str());
            // Flushed after every file, so that a pipe gets each result as soon as it is ready and
            // not when the buffer fills.
            std::fflush(stdout);
            continue;
        }
        NoiseLevels n;
        // One call gives both halves of the line: the strengths are returned and the measured
        // levels come back through n.
        const DenoisePresetItem item =
            autoPresetItemFor(picture.pixels.data(), picture.width, picture.height, &n);
        if (json)
            std::printf("{\"file\": %s, \"luminance\": %.2f, \"colour\": %.2f, \"chroma_u\": %.2f, "
                        "\"chroma_v\": %.2f, \"patches\": %zu, \"auto_luminance\": %.2f, "
                        "\"auto_chrominance\": %.2f, \"auto_threshold\": %.2f}\n",
                        jsonString(file).c_str(), double(n.luminance), double(n.colour()),
                        double(n.chromaU), double(n.chromaV), n.patches, double(item.luminance),
                        double(item.chrominance), double(item.threshold));
        else
            std::printf("%s: %s (U %.1f, V %.1f); auto: %s\n", file.c_str(),
                        noiseLevelsText(n).c_str(), double(n.chromaU), double(n.chromaV),
                        strengthsText(item).c_str());
        std::fflush(stdout);
    }
    return status;
}
