#include "commands.h"

#include <cstdio>

int cmd_denoise(int, char**) {
    std::fprintf(stderr, "velmora-cli denoise: not built yet\n");
    return 1;
}
int cmd_batch(int, char**) {
    std::fprintf(stderr, "velmora-cli batch: not built yet\n");
    return 1;
}
int cmd_presets(int, char**) {
    std::fprintf(stderr, "velmora-cli presets: not built yet\n");
    return 1;
}
