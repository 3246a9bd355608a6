#pragma once
// Small fixtures shared by the pipeline tests.

#include "DenoiseParameter.h"
#include "DenoiseRun.h"
#include "ImageCodec.h"
#include "ProgressCallback.h"

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

// A W x H RGBA picture with reproducible texture and the given alpha.
inline std::vector<uint8_t> texturedPicture(int w, int h, uint32_t seed, uint8_t alpha = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const int base[3] = {60 + 2 * x, 90 + 3 * y, 140 + (x ^ y) % 50};
            for (int c = 0; c < 3; ++c) {
                const int v = base[c] + noise(rng);
                p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            p[3] = alpha;
        }
    return px;
}

// texturedPicture as an opaque picture.
inline RgbaImage texturedImage(int w, int h, uint32_t seed) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels = texturedPicture(w, h, seed);
    return img;
}

inline std::vector<float> floatsOf(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<float> f(size_t(w) * h * 3);
    convertCharDataToFloatVector(rgba.data(), f, w, h);
    return f;
}

// A record for a run over the region of a w x h picture.
inline void fillRecord(DenoiseParameter& p, int w, int h, int rx, int ry, int rw, int rh) {
    p.imageWidth = w;
    p.imageHeight = h;
    p.channelCount = 3;
    p.useSdWeightHard = p.useSdWeightWiener = true;
    p.transformHard = p.transformWiener = bm3d::DCT;
    p.colorSpace = bm3d::YUV;
    p.regionX = rx;
    p.regionY = ry;
    p.regionWidth = uint32_t(rw);
    p.regionHeight = uint32_t(rh);
    p.lumaSigma = 10.f;
    p.chromaSigmaU = p.chromaSigmaV = 8.f;
    p.combineThreshold = 3.f;
    p.viewScale = 1.f;
}

// What one callback call looked like.
struct CallbackEvent {
    int32_t percent;
    bool result;
    int32_t stage;
    int32_t passIndex;
    float lumaSigma;
    std::vector<uint8_t> pixels;
};

// Records every call of a raw callback; may cancel the run on a chosen event.
struct CallbackLog {
    std::mutex mutex;
    std::vector<CallbackEvent> events;
    int cancelOnResultStage = -1;  // cancel once this result stage arrived
    bool cancelOnFirstProgress = false;
    int cancelOnProgressReport = 0;  // cancel at the n-th progress report (from 1)
    int progressReports = 0;

    static CallbackLog*& current() {
        static CallbackLog* log = nullptr;
        return log;
    }
    static void callback(int32_t percent, int32_t w, int32_t h, const uint8_t* data,
                         DenoiseParameter* p) {
        CallbackLog* log = current();
        std::lock_guard<std::mutex> lock(log->mutex);
        CallbackEvent e{percent, data != nullptr, p->resultStage, p->passIndex, p->lumaSigma, {}};
        if (data)
            e.pixels.assign(data, data + size_t(w) * h * 4);
        log->events.push_back(std::move(e));
        if (!data)
            ++log->progressReports;
        if ((data && p->resultStage == log->cancelOnResultStage) ||
            (!data && log->cancelOnFirstProgress) ||
            (!data && log->progressReports == log->cancelOnProgressReport))
            p->cancelRequested.store(1);
    }
    std::vector<const CallbackEvent*> results() const {
        std::vector<const CallbackEvent*> r;
        for (const auto& e : events)
            if (e.result)
                r.push_back(&e);
        return r;
    }
};

struct ScopedLog {
    CallbackLog log;
    ScopedLog() { CallbackLog::current() = &log; }
    ~ScopedLog() { CallbackLog::current() = nullptr; }
};

// A sink that keeps everything it is sent.
struct RecordingSink : ResultSink {
    std::mutex mutex;
    std::vector<int> progress;  // in arrival order
    std::vector<std::unique_ptr<ParameterObject>> results;
    std::vector<std::string> order;  // "p95", "r2", ...
    void postProgress(int percent, DenoiseParameter*) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(percent);
        order.push_back(std::string(1, 'p').append(std::to_string(percent)));
    }
    void postResult(std::unique_ptr<ParameterObject> r) override {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(std::string(1, 'r').append(std::to_string(r->resultType)));
        results.push_back(std::move(r));
    }
};
