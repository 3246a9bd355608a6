#pragma once
// The state a processing core shares with its run threads, and post-and-wait:
// how a run thread has a function run on the main thread.
//
// Threads: run threads hold this by shared_ptr, so it outlives the core. Every
// field below stateMutex is guarded by it; it is held only for short steps,
// never while computing or posting. A change a waiting thread depends on is
// made under the mutex and followed by stateCv.notify_all(). The post function
// is used only while `alive`; shutdown clears `alive` and waits until no
// thread is inside a post.

#include "ProcessingCore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct ProcessingShared final : ProcessingThreadCounter,
                                std::enable_shared_from_this<ProcessingShared> {
    explicit ProcessingShared(MainThreadPost p) : post(std::move(p)) {}

    // The processing turn: held by preparation, preview and reuse runs for their
    // whole computation, by full-image runs only while they start.
    std::mutex turn;

    mutable std::mutex stateMutex;
    mutable std::condition_variable stateCv;

    // No preparation, preview or reuse run is inside its computation.
    std::atomic<bool> noRunComputing{true};
    // The picture copies of the current image are ready.
    std::atomic<bool> pictureReady{false};
    // The latest full-image result is already shown in the right pane.
    std::atomic<bool> fullResultShown{false};

    std::shared_ptr<const PictureData> picture;
    bool alive = true;
    MainThreadPost post;
    int postsInFlight = 0;  // threads inside post
    int running = 0;        // run threads not yet ended
    std::vector<std::weak_ptr<RTThreadInfo>> live;

    bool isAlive() const {
        std::lock_guard<std::mutex> lock(stateMutex);
        return alive;
    }

    // Runs `fn` on the main thread and waits until it has run. False (fn not run)
    // once the core has been shut down or when it could not be posted.
    bool runOnMainThreadAndWait(std::function<void()> fn);

    // Sets noRunComputing and wakes the waiting runs.
    void setNoRunComputing(bool value);

    int runningThreads() const override {
        std::lock_guard<std::mutex> lock(stateMutex);
        return running;
    }
    bool waitUntilNoneRunning(std::chrono::milliseconds timeout) const override {
        std::unique_lock<std::mutex> lock(stateMutex);
        return stateCv.wait_for(lock, timeout, [&] { return running == 0; });
    }
};
