#pragma once
// Multi-page TIFF files written byte by byte, for the tests of what a decode
// keeps of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A little-endian TIFF of 2 x 2 grey pages, uncompressed, the i-th filled
// with 40 * (i + 1); each page's NewSubfileType as given (-1: no such tag).
inline std::vector<uint8_t> greyTiffPages(const std::vector<int>& subfileTypes) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put = [&f](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    size_t link = 4;  // where the offset of the next directory goes
    for (size_t page = 0; page < subfileTypes.size(); ++page) {
        const auto data = uint32_t(f.size());
        f.insert(f.end(), 4, uint8_t(40 * (page + 1)));
        std::vector<std::array<uint32_t, 3>> entries;  // tag, SHORT/LONG, value
        if (subfileTypes[page] >= 0)
            entries.push_back({254, 4, uint32_t(subfileTypes[page])});
        for (const auto& e : std::vector<std::array<uint32_t, 3>>{{256, 3, 2},
                                                                  {257, 3, 2},
                                                                  {258, 3, 8},
                                                                  {259, 3, 1},
                                                                  {262, 3, 1},
                                                                  {273, 4, data},
                                                                  {277, 3, 1},
                                                                  {278, 3, 2},
                                                                  {279, 4, 4}})
            entries.push_back(e);
        const size_t ifd = f.size();
        put(link, uint32_t(ifd), 4);
        f.resize(ifd + 2 + 12 * entries.size() + 4, 0);
        put(ifd, uint32_t(entries.size()), 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = ifd + 2 + 12 * i;
            put(at, entries[i][0], 2);
            put(at + 2, entries[i][1], 2);
            put(at + 4, 1, 4);
            put(at + 8, entries[i][2], entries[i][1] == 3 ? 2 : 4);
        }
        link = ifd + 2 + 12 * entries.size();
    }
    return f;
}
