// libFuzzer target: a file of any content through the whole decode path (probe,
// decode, metadata read), as the application and the CLI open it.
#include "ImageCodec.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One scratch file per process, per extension the decoder chooses by.
std::string scratchFile(const char* ext) {
    static const std::string base = "/tmp/velmora-fuzz-" + std::to_string(::getpid()) + ".";
    return base + ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the name the file is opened under (the decoder trusts
    // content, not names, but raw files go to LibRaw by their extension).
    static const char* const kExtensions[] = {"png", "jpg", "tif", "bmp",
                                              "ppm", "exr", "jp2", "nef"};
    if (size < 1)
        return 0;
    const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
    const std::string file = scratchFile(ext);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    DecodeOptions options;
    options.maxPixels = 4'000'000;  // keeps each input's work small
    RgbaImage out;
    std::string error;
    DecodeNotes notes;
    if (decodeImageFile(file, out, error, options, notes)) {
        if (out.pixels.size() != size_t(out.width) * size_t(out.height) * 4)
            __builtin_trap();
        // Reading the metadata back out through the encoder's path.
        EncodeOutcome outcome;
        const std::string target = scratchFile("out.png");
        if (!encodeImageFile(out, target, ImageFileType::PNG, file, ExistingTarget::Replace,
                             outcome, error) &&
            error.empty())
            __builtin_trap();  // a failed write names its reason too
        std::remove(target.c_str());
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        __builtin_trap();  // every refusal names a reason on one line
    }
    std::remove(file.c_str());
    return 0;
}
