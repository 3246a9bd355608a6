#pragma once
// The versions of the libraries the build runs on, read from the libraries
// themselves where they can tell (so a newer shared library shows as such).

#include <string>
#include <vector>

struct LibraryVersion {
    std::string name;
    std::string version;
    std::string licence;  // the library's own, as an SPDX expression
};

// OpenCV, exiv2, LibRaw, giflib and libimagequant, in that order.
std::vector<LibraryVersion> platformLibraryVersions();
