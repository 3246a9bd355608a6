#pragma once
// Metadata through exiv2, internal to the platform layer. exiv2's XMP toolkit and
// parts of its parsers keep process-wide state, so every call here is serialised.

#include <cstdint>
#include <string>
#include <vector>

// EXIF orientation (1 ... 8) of an image file; 1 when it has none or cannot be read.
int readExifOrientation(const std::string& path);

// Copies EXIF, IPTC, XMP and the ICC profile of `sourcePath` into the encoded file
// held in `encoded` (JPEG, PNG or TIFF data), with orientation 1, the pixel size
// tags set to width x height and no thumbnail. What cannot be carried (metadata
// the format cannot hold, a source whose metadata cannot be read) is left out and
// named in `warnings`; a source without metadata leaves `encoded` as it is. Never
// fails the write: `encoded` is always usable afterwards.
void copyMetadataInto(std::vector<uint8_t>& encoded, const std::string& sourcePath, int width,
                      int height, std::vector<std::string>& warnings);
