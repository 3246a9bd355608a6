/*
 * Caches denoised tiles up to a byte bound and evicts the least recently used first. m_entries
 * finds a tile by key, m_order lists the keys from newest to oldest use, and each entry holds its
 * position in that list; both change together under m_mutex. The coarse picture is kept apart
 * under its own mutex.
 */
#include "TileCache.h"

// Runs that differ only in a setting not copied here get equal keys, so a new setting that affects
// tiles has to be added.
TileKey TileKey::of(const DenoiseParameter& p, uint32_t pass, uint32_t tile) {
    TileKey k;
    k.lumaSigma = p.lumaSigma;
    k.chromaSigmaU = p.chromaSigmaU;
    k.chromaSigmaV = p.chromaSigmaV;
    k.useSdWeightHard = p.useSdWeightHard;
    k.useSdWeightWiener = p.useSdWeightWiener;
    k.transformHard = p.transformHard;
    k.transformWiener = p.transformWiener;
    k.colorSpace = p.colorSpace;
    k.runWienerPass = p.runWienerPass != 0;
    k.imageWidth = p.imageWidth;
    k.imageHeight = p.imageHeight;
    k.pass = pass;
    k.tile = tile;
    return k;
}

TileBytes TileCache::find(const TileKey& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    // Moves the node to the front without invalidating the iterator stored in the entry.
    m_order.splice(m_order.begin(), m_order, it->second.order);
    return it->second.bytes;
}

void TileCache::insert(const TileKey& key, TileBytes bytes, const DenoiseParameter* run) {
    if (!bytes)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (run && run->cancelled())
        return;
    const size_t size = bytes->size();
    if (size > m_bound)
        return;
    // The old entry goes first, so its bytes aren't counted twice when making room.
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        m_bytes -= it->second.bytes->size();
        m_order.erase(it->second.order);
        m_entries.erase(it);
    }
    // With a bound of 100, 90 held and 30 coming in, tiles are dropped until at most 70 remain.
    while (m_bytes + size > m_bound && !m_order.empty()) {
        auto victim = m_entries.find(m_order.back());
        m_bytes -= victim->second.bytes->size();
        m_entries.erase(victim);
        m_order.pop_back();
    }
    m_order.push_front(key);
    m_entries.emplace(key, Entry{std::move(bytes), m_order.begin()});
    m_bytes += size;
    ++m_insertions;
}

std::shared_ptr<const std::vector<float>>
TileCache::coarsePicture(const std::function<std::vector<float>()>& make) {
    // Held while make runs, so simultaneous callers wait and share one picture, while find and
    // insert carry on.
    std::lock_guard<std::mutex> lock(m_coarseMutex);
    if (!m_coarse)
        m_coarse = std::make_shared<const std::vector<float>>(make());
    return m_coarse;
}

size_t TileCache::bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

size_t TileCache::tileCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

size_t TileCache::insertions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_insertions;
}
