#pragma once
// Cheap structural check of a raster image file before it is decoded: finds the
// container by its signature, reads the pixel size from the header and checks that
// the file is complete, reading only headers and segment tables. Internal to the
// platform layer.

#include <cstdint>
#include <string>

enum class ImageContainer { Unknown, PNG, JPEG, TIFF, BMP, PNM, EXR, JP2, J2K };

struct ImageProbe {
    ImageContainer container = ImageContainer::Unknown;
    uint64_t width = 0;
    uint64_t height = 0;
    // TIFF only: the first directory's orientation tag and where its value is stored
    // (0 when there is none), so the decoder can neutralise it and turn the picture
    // itself: OpenCV's TIFF reader applies it on some paths and not on others.
    int tiffOrientation = 1;
    uint64_t tiffOrientationOffset = 0;
    bool tiffLittleEndian = true;
    // TIFF only: the first ExtraSamples value (0 none or unspecified, 1 associated
    // alpha, 2 unassociated alpha) and the bits of the first sample.
    int tiffExtraSamples = 0;
    int tiffBitsPerSample = 8;
    // PNG and TIFF: the file holds grey with alpha (PNG's decoder hands it over
    // as grey, grey, grey, alpha; OpenCV reads a TIFF's grey alone).
    bool greyWithAlpha = false;
    // TIFF only: the directories after the first that hold pictures of their
    // own (pages), not reduced-size previews of it; only the first is decoded.
    int tiffOtherPages = 0;
};

// True when the file is a complete image of a known container; otherwise `reason`
// says what is wrong ("file is empty", "file is truncated", "not an image file", ...).
// The size is filled in as soon as the header gives it, even when the check fails.
[[nodiscard]] bool probeImageFile(const std::string& path, ImageProbe& probe, std::string& reason);
