#pragma once
// Metadata through exiv2, internal to the platform layer. exiv2's XMP toolkit and
// parts of its parsers keep process-wide state, so every call here is serialised.

#include "TiffEncode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The metadata of a source file read once: what an output carries over
// (EXIF, IPTC, XMP, the ICC profile), what went wrong reading it, and the EXIF
// orientation. A file without readable metadata gives an object that carries
// nothing. Never null.
struct SourceMetadata;
std::shared_ptr<const SourceMetadata> readSourceMetadata(const std::string& path);

// EXIF orientation (1 ... 8) of the source; 1 when it has none or it could not be read.
int exifOrientationOf(const SourceMetadata& metadata);

// The source's EXIF XResolution, YResolution and ResolutionUnit, for a TIFF
// output's own directory; nothing present when it has none.
TiffResolution exifResolutionOf(const SourceMetadata& metadata);

// Copies EXIF, IPTC, XMP and the ICC profile of `sourcePath` into the encoded file
// held in `encoded` (JPEG, PNG or TIFF data), with orientation 1, the pixel size
// tags set to width x height and no thumbnail. What cannot be carried (metadata
// the format cannot hold, a source whose metadata cannot be read) is left out and
// named in `warnings`; a source without metadata leaves `encoded` as it is. Never
// fails the write: `encoded` is always usable afterwards.
void copyMetadataInto(std::vector<uint8_t>& encoded, const std::string& sourcePath, int width,
                      int height, std::vector<std::string>& warnings);
// The same from metadata read before (readSourceMetadata).
void copyMetadataInto(std::vector<uint8_t>& encoded, const SourceMetadata& source, int width,
                      int height, std::vector<std::string>& warnings);
