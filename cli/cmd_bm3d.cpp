#include "commands.h"

#include <cstdio>

int cmd_bm3d(int, char**) {
    std::fprintf(stderr, "velmora-cli bm3d: not built yet\n");
    return 1;
}
