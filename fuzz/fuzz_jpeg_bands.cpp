// libFuzzer target: a JPEG decoded in bands (from restart markers where the scan
// has them, else by skipping rows) against the serial decode of the same bytes.
// The bands must give the serial decode's outcome: the same pixels, the same
// damage note, or the same refusal. The decode path's own target never gets
// here: it runs one thread, and small pictures are decoded serially.
#include "ImageCodec.h"
#include "ImageProbe.h"
#include "JpegDecode.h"
#include "jpeg_band_decode.h"

#include <opencv2/core.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the number of bands, 2 to 9.
    if (size < 1)
        return 0;
    const int bands = 2 + data[0] % 8;
    static const std::string file =
        "/tmp/velmora-fuzz-bands-" + std::to_string(::getpid()) + ".jpg";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    // Only what the decode path would hand to the decoder: a complete JPEG of a
    // size the fuzzer can afford.
    ImageProbe probe;
    std::string reason;
    if (probeImageFile(file, probe, reason) && probe.container == ImageContainer::JPEG &&
        probe.width * probe.height <= 1'000'000) {
        const BandedDecode serial = decodeWith(file, 1);
        const BandedDecode banded = decodeWith(file, bands);
        if (banded.ok != serial.ok || banded.handled != serial.handled)
            __builtin_trap();
        if (serial.ok && (!samePixels(banded.pixels, serial.pixels) ||
                          banded.notes.damaged != serial.notes.damaged ||
                          banded.notes.damage != serial.notes.damage))
            __builtin_trap();
        if (!serial.ok && banded.reason != serial.reason)
            __builtin_trap();
    }
    std::remove(file.c_str());
    return 0;
}
