#pragma once
// Denoised tiles of one picture, kept for the runs that follow.
//
// Rules:
// - A tile is stored as compact RGBA bytes (alpha 255) under the settings that
//   change its pixels (noise levels, weightings, transforms, colour space, the
//   Wiener pass, picture size), its pass (fine or coarse) and its index in the
//   engine's tile grid of that pass's picture. A stored tile is exactly what a
//   run with those settings computes there, so any run may use it.
// - The bytes held never exceed the bound given at construction; the least
//   recently used tiles go first, and a tile larger than the bound is not kept.
// - One cache belongs to one picture (the owner drops it with the picture).
// - A tile is not stored once its run is cancelled: the check and the insert
//   happen under the cache's lock, so a run cancelled before the owner moves on
//   stores nothing afterwards.
// - Thread-safe. Found tiles are shared, so eviction never pulls bytes from
//   under a reader.

#include "DenoiseParameter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

struct TileKey {
    float lumaSigma = 0.f, chromaSigmaU = 0.f, chromaSigmaV = 0.f;
    bool useSdWeightHard = false, useSdWeightWiener = false;
    uint32_t transformHard = 0, transformWiener = 0, colorSpace = 0;
    int32_t runWienerPass = 0;
    int32_t imageWidth = 0, imageHeight = 0;
    uint32_t pass = 0;  // 0 fine, 1 coarse
    uint32_t tile = 0;

    // The key of `tile` of `pass` for the record's settings.
    static TileKey of(const DenoiseParameter& p, uint32_t pass, uint32_t tile);
    auto tied() const {
        return std::tie(lumaSigma, chromaSigmaU, chromaSigmaV, useSdWeightHard, useSdWeightWiener,
                        transformHard, transformWiener, colorSpace, runWienerPass, imageWidth,
                        imageHeight, pass, tile);
    }
    bool operator<(const TileKey& o) const { return tied() < o.tied(); }
};

using TileBytes = std::shared_ptr<const std::vector<uint8_t>>;

class TileCache {
public:
    static constexpr size_t kDefaultBound = size_t(1) << 30;  // 1 GiB

    explicit TileCache(size_t boundBytes = kDefaultBound) : m_bound(boundBytes) {}
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // The stored tile, or null; a hit makes it the most recently used.
    TileBytes find(const TileKey& key);
    // Stores a computed tile unless `run` is cancelled.
    void insert(const TileKey& key, TileBytes bytes, const DenoiseParameter* run);

    // The picture's quarter as float planes, the coarse pass's input: made by
    // `make` on first use and kept beside the tiles (outside the bound: 9 MB at
    // 12 MP), so a run does not resample the whole picture again.
    std::shared_ptr<const std::vector<float>>
    coarsePicture(const std::function<std::vector<float>()>& make);

    size_t bytes() const;
    size_t bound() const { return m_bound; }
    size_t tileCount() const;
    // Tiles stored since construction (each one computed by some run).
    size_t insertions() const;

private:
    using Order = std::list<TileKey>;
    struct Entry {
        TileBytes bytes;
        Order::iterator order;
    };
    mutable std::mutex m_mutex;
    const size_t m_bound;
    size_t m_bytes = 0;
    size_t m_insertions = 0;
    std::map<TileKey, Entry> m_entries;
    Order m_order;             // most recently used first
    std::mutex m_coarseMutex;  // held while the quarter is made
    std::shared_ptr<const std::vector<float>> m_coarse;
};
