// velmora-cli: the headless front end over the engine, the pipeline and the saver.
#include "commands.h"

#include "SystemInfo.h"

#include <cstdio>
#include <cstring>

#ifndef VELMORA_VERSION
// Used when the build defines no version; a replacement has to be a string literal too, since
// --version prints it with %s.
#define VELMORA_VERSION "0"
#endif

namespace {

void printUsage(FILE* to) {
    std::fprintf(to, "usage: velmora-cli COMMAND [OPTIONS]\n"
                     "\n"
                     "commands:\n"
                     "  denoise INPUT [-o OUTPUT] ...   denoise one photo with a preset\n"
                     "  batch INPUT... --dest DIR ...   denoise several photos into a folder\n"
                     "  presets                         list the eight presets\n"
                     "  estimate FILE... [--json]       measure each photo's noise\n"
                     "  bm3d INPUT.png --sigma S -o OUTPUT.png ...\n"
                     "                                  run the BM3D engine directly\n"
                     "\n"
                     "'velmora-cli COMMAND --help' explains a command's options.\n");
}

}  // namespace

// Handles --help, -h and --version itself and passes any other first word to the subcommand of
// that name, whose return value becomes the exit status.
int main(int argc, char** argv) {
    // Comes first, so it has run before any subcommand starts its work.
    adaptToAddressSpaceLimit();
    // Usage goes to stderr with status 2 here, but to stdout with 0 when asked for.
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const char* cmd = argv[1];
    if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h")) {
        printUsage(stdout);
        return 0;
    }
    if (!std::strcmp(cmd, "--version")) {
        std::printf("velmora-cli %s\n", VELMORA_VERSION);
        return 0;
    }
    struct Entry {
        const char* name;
        int (*run)(int, char**);
    };
    static const Entry commands[] = {
        {"bm3d", cmd_bm3d},       {"denoise", cmd_denoise},   {"batch", cmd_batch},
        {"presets", cmd_presets}, {"estimate", cmd_estimate},
    };
    // Names must match exactly. For "velmora-cli estimate a.png --json" argc is 4, so the handler
    // gets 2 arguments, starting at "a.png".
    for (const Entry& e : commands)
        if (!std::strcmp(cmd, e.name))
            return e.run(argc - 2, argv + 2);
    std::fprintf(stderr, "velmora-cli: unknown command '%s'\n", cmd);
    printUsage(stderr);
    return 2;
}
