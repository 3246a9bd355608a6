/*
 * Builds the list of library names, versions and licences afresh on each call. Four versions are
 * asked of the libraries at run time, while giflib's comes from its header macros and so is the
 * one compiled against.
 */
#include "LibraryVersions.h"

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <libimagequant.h>
#include <libraw/libraw.h>
#include <opencv2/core/utility.hpp>

std::vector<LibraryVersion> platformLibraryVersions() {
    // libimagequant gives its version as one number: major * 10000 + minor * 100 + patch.
    const int liq = liq_version();
    // Divisions and remainders split the number: 41203 gives 4, then 412 % 100 = 12, then 3, so
    // "4.12.3".
    const std::string liqText = std::to_string(liq / 10000) + "." +
                                std::to_string(liq / 100 % 100) + "." + std::to_string(liq % 100);
    return {
        {"OpenCV", cv::getVersionString(), "Apache-2.0"},
        {"exiv2", Exiv2::versionString(), "GPL-2.0-or-later"},
        {"LibRaw", LibRaw::version(), "LGPL-2.1-only OR CDDL-1.0"},
        {"giflib",
         std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." +
             std::to_string(GIFLIB_RELEASE),
         "MIT"},
        {"libimagequant", liqText, "GPL-3.0-or-later"},
    };
}
