#include "ProcessingShared.h"

namespace {

// Completion of one posted function. The worker waits on `done`; the guard
// inside the posted function sets it when the function has run, or when the
// host destroys the function without running it.
struct PostState {
    bool done = false;
    bool ran = false;
};

class PostGuard {
public:
    PostGuard(std::shared_ptr<ProcessingShared> shared, std::shared_ptr<PostState> state)
        : m_shared(std::move(shared)), m_state(std::move(state)) {}
    ~PostGuard() { finish(false); }
    PostGuard(const PostGuard&) = delete;
    PostGuard& operator=(const PostGuard&) = delete;
    void finish(bool ran) {
        {
            std::lock_guard<std::mutex> lock(m_shared->stateMutex);
            if (m_state->done)
                return;
            m_state->done = true;
            m_state->ran = ran;
        }
        m_shared->stateCv.notify_all();
    }

private:
    std::shared_ptr<ProcessingShared> m_shared;
    std::shared_ptr<PostState> m_state;
};

}  // namespace

bool ProcessingShared::runOnMainThreadAndWait(std::function<void()> fn) {
    auto state = std::make_shared<PostState>();
    MainThreadPost* toMain = nullptr;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!alive)
            return false;
        ++postsInFlight;
        toMain = &post;  // cleared only once no thread is inside a post
    }
    auto guard = std::make_shared<PostGuard>(shared_from_this(), state);
    auto self = shared_from_this();
    bool posted = true;
    try {
        (*toMain)([self, guard, fn = std::move(fn)]() {
            const bool run = self->isAlive();
            if (run)
                fn();
            guard->finish(run);
        });
    } catch (const std::exception&) {
        // Not queued (no memory for the call): the guard goes with the
        // function and reports it as not run.
        posted = false;
    }
    guard.reset();
    std::unique_lock<std::mutex> lock(stateMutex);
    --postsInFlight;
    stateCv.notify_all();
    stateCv.wait(lock, [&] { return state->done || !alive; });
    return posted && state->done && state->ran;
}

void ProcessingShared::setNoRunComputing(bool value) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        noRunComputing.store(value);
    }
    stateCv.notify_all();
}
