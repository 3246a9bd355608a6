#pragma once
// A stand-in for the main-window controller: its "main thread" is an event-loop
// thread owned by the test (a queue and a condition variable), so the processing
// threads can be driven without a window system. It listens to the core's
// reports and, as the controller does, builds the complete requests it hands
// the core from its own state.

#include "ProcessingCore.h"
#include "ProcessingListener.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the window side was told, in order.
struct HostEvent {
    enum Kind {
        Progress,
        SaveProgress,
        StartIndicator,
        StopIndicator,
        Status,
        Show,
        Save,
        FullEnded,
        Ended
    } kind;
    int value = 0;
    std::string text;
    ResultRef result;    // Show: what was shown (null: the document's own picture)
    RunOutcome outcome;  // Ended
};

class FakeHost : public ProcessingListener {
public:
    FakeHost() : m_presets(createFactoryPresets()) {
        m_loop = std::thread([this] { loop(); });
        m_mainId = m_loop.get_id();
    }
    ~FakeHost() override { stop(); }

    // Ends the event loop; later posts are dropped unrun.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_stopping = true;
        }
        m_queueCv.notify_all();
        if (m_loop.joinable())
            m_loop.join();
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            dropped.swap(m_queue);
        }
    }

    // Runs `f` on the main thread and returns its result (test thread only).
    template <class F>
    auto sync(F f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> done = task->get_future();
        postToMainThread([task] { (*task)(); });
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "main thread did not run the task";
            std::abort();
        }
        return done.get();
    }

    // The post function the core is made with.
    MainThreadPost post() {
        return [this](std::function<void()> fn) { postToMainThread(std::move(fn)); };
    }
    void postToMainThread(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (!m_stopping) {
                m_queue.push_back(std::move(fn));
                fn = nullptr;
            }
        }
        m_queueCv.notify_one();
    }

    // --- the controller's requests (main thread) ---
    // The complete request of that variant from the state below; `item`
    // replaces the current preset.
    ProcessingRequest request(RunVariant variant, const DenoisePresetItem* item = nullptr) const {
        onMain();
        ProcessingRequest r;
        r.variant = variant;
        r.hasDocument = m_document != nullptr;
        if (item) {
            r.hasPreset = true;
            r.preset = *item;
        } else if (m_currentType >= 0 && m_currentType < int(m_presets.size())) {
            r.hasPreset = true;
            r.preset = m_presets[size_t(m_currentType)];
        }
        r.visible = m_rect;
        r.viewScale = m_viewScale;
        r.sharpen = m_sharpen;
        if (!m_batch)
            r.protect = m_protect;
        return r;
    }
    ProcessingRequest request(RunVariant variant, const DenoisePresetItem& item) const {
        return request(variant, &item);
    }
    // The controller's actions of the same names.
    void startSynthsisThreadForFirst() { m_core->startSynthsisThreadForFirst(m_document); }
    void processDenoiseBasedCurrentSetting() { m_core->start(request(RunVariant::Preview)); }
    void denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item) {
        m_core->cancelAllProcessThreadBesidesFirstMake();
        m_core->start(request(RunVariant::Preview, item));
    }
    void denoiseBilateralParametersChangedWithInfo(const DenoisePresetItem& item) {
        m_core->cancelAllProcessThreadBesidesFirstMake();
        m_core->start(request(RunVariant::Reuse, item));
    }
    void processFullImageInThread() {
        m_core->processFullImageInThread(request(RunVariant::FullImage));
    }

    // --- ProcessingListener ---
    void previewProgress(int percent) override {
        record({HostEvent::Progress, percent, {}, nullptr, {}});
        if (onProgress)
            onProgress(percent);
    }
    void fullImageProgress(int percent) override {
        record({HostEvent::SaveProgress, percent, {}, nullptr, {}});
        if (onSaveProgress)
            onSaveProgress(percent);
    }
    // What the window makes of a preview's start and end: the busy indicator
    // and the status text.
    void previewStarted() override {
        record({HostEvent::StartIndicator, 0, {}, nullptr, {}});
        status("Processing");
    }
    void previewEnded() override {
        status("Done");
        record({HostEvent::StopIndicator, 0, {}, nullptr, {}});
    }
    void fullImageRunEnded() override {
        record({HostEvent::FullEnded, 0, {}, nullptr, {}});
        if (onFullEnded)
            onFullEnded();
    }
    void previewReady(const ResultRef& result) override {
        record({HostEvent::Show, 0, {}, result, {}});
        if (onShow)
            onShow(result);
    }
    void fullImageReady(const ResultRef&) override {
        record({HostEvent::Save, 0, {}, nullptr, {}});
        if (onSave)
            onSave();
    }
    // The batch decision is the controller's: the full image in a batch,
    // otherwise a preview of the current preset.
    void pictureReady() override {
        if (m_batch)
            m_core->start(request(RunVariant::FullImage));
        else
            processDenoiseBasedCurrentSetting();
    }
    void runEnded(const RunOutcome& outcome) override {
        record({HostEvent::Ended, 0, outcome.message, nullptr, outcome});
    }

    // --- controller state (main thread) ---
    ProcessingCore* m_core = nullptr;  // set by the test once the core is made
    std::shared_ptr<const RgbaImage> m_document;
    VisibleRect m_rect;
    float m_viewScale = 1.f;
    int m_currentType = kDefaultPresetIndex;
    std::vector<DenoisePresetItem> m_presets;
    SharpenSettings m_sharpen;
    bool m_batch = false;
    ProtectSettings m_protect;
    // Hooks run on the main thread inside the notification.
    std::function<void(int)> onProgress, onSaveProgress;
    // Runs on the main thread after every posted function (a result filed, ...).
    std::function<void()> afterEachPost;
    std::function<void(const ResultRef&)> onShow;
    std::function<void()> onSave;
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onFullEnded;
    // Set (on the main thread) once the core has been shut down: any later
    // notification is a fault.
    bool m_shutDown = false;

    // --- observation (any thread) ---
    std::vector<HostEvent> events() const {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_events;
    }
    size_t eventCount() const {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_events.size();
    }
    int offMainCalls() const {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_offMain;
    }
    int callsAfterShutdown() const {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_afterShutdown;
    }

private:
    bool onMain() const {
        if (std::this_thread::get_id() != m_mainId) {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            ++m_offMain;
        }
        return true;
    }
    void status(const std::string& text) {
        record({HostEvent::Status, 0, text, nullptr, {}});
        if (onStatus)
            onStatus(text);
    }
    void record(HostEvent e) {
        onMain();
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (m_shutDown)
            ++m_afterShutdown;
        m_events.push_back(std::move(e));
    }
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_queueMutex);
                m_queueCv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
            if (afterEachPost)
                afterEachPost();
        }
    }

    std::thread m_loop;
    std::thread::id m_mainId;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;

    mutable std::mutex m_eventMutex;
    std::vector<HostEvent> m_events;
    mutable int m_offMain = 0;
    int m_afterShutdown = 0;
};

// Filters of an event list.
inline std::vector<HostEvent> eventsOf(const std::vector<HostEvent>& all, HostEvent::Kind kind,
                                       size_t from = 0) {
    std::vector<HostEvent> out;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].kind == kind)
            out.push_back(all[i]);
    return out;
}

inline std::shared_ptr<const RgbaImage> makeDocument(int w, int h, uint32_t seed) {
    return std::make_shared<RgbaImage>(texturedImage(w, h, seed));
}
