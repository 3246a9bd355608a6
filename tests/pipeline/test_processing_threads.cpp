// Processing threads: turn, waiting, cancel / pause / resume, result filing and
// shutdown, driven through a fake main-window host.
#include "ProcessingCore.h"
#include "engine_control.h"
#include "processing_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Drives ProcessingCore through a FakeHost that stands in for the main window and its event loop.
// A test opens a document or starts runs inside host->sync, which executes on the host's main
// thread, then waits on its own thread until the counter reports no running threads. It then reads
// the host's recorded events and the core's result lists. An event count taken beforehand
// separates new events from earlier ones, and hooks on the host let a test step in while a run is
// under way.
constexpr uint64_t kGiB = 1ull << 30;
constexpr int W = 96, H = 96;

// The leading true says that there is a view to take the rectangle from; a default VisibleRect
// stands for none.
VisibleRect rectOf(double x, double y, double w, double h) {
    return {true, x, y, w, h};
}

// True when `r` is a picture-sized result that differs from `doc` inside `region`
// and equals it everywhere else.
::testing::AssertionResult onlyRegionChanged(const ResultRef& r, const RgbaImage& doc,
                                             const PixelRect& region) {
    if (!r)
        return ::testing::AssertionFailure() << "no result";
    // The size is compared before any pixel, because the loop indexes the result with the
    // document's dimensions.
    if (r->width != doc.width || r->height != doc.height)
        return ::testing::AssertionFailure() << "result is " << r->width << "x" << r->height;
    bool changedInside = false;
    for (int y = 0; y < doc.height; ++y)
        for (int x = 0; x < doc.width; ++x) {
            // The far edges are exclusive: x = 16 with width 48 covers columns 16 to 63.
            const bool inside = x >= region.x && x < region.x + int(region.width) &&
                                y >= region.y && y < region.y + int(region.height);
            // Compares the three colour bytes and leaves the fourth byte of a pixel out.
            for (int c = 0; c < 3; ++c) {
                // With a width of 96, pixel (2, 1) starts at byte (96 + 2) * 4 = 392.
                const size_t i = (size_t(y) * doc.width + x) * 4 + c;
                if (r->desData[i] == doc.pixels[i])
                    continue;
                if (!inside)
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " outside the region changed";
                changedInside = true;
            }
        }
    // A plain copy of the document fails as well, so a pass means that the run really worked on
    // the region.
    if (!changedInside)
        return ::testing::AssertionFailure() << "nothing changed in the region";
    return ::testing::AssertionSuccess();
}

// Used with a limit of 85 to tell whether the engine computed: its reports lie below that, while a
// run that merely blends stored passes again starts at 85 or later.
bool anyBelow(const std::vector<HostEvent>& progress, int limit) {
    for (const auto& e : progress)
        if (e.value < limit)
            return true;
    return false;
}

// Gives each test a host, a core and a 96 x 96 document. Core calls belong on the host's main
// thread, so tests wrap them in host->sync; waiting must happen outside it, since a blocked main
// thread could not take in what the runs post.
class ProcessingThreads : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<FakeHost>();
        // The core is built on the main thread it will serve. It gets a function for the memory
        // size rather than a number, so a test can change `memory` later and the core sees the new
        // value.
        core = host->sync([this] {
            auto c = std::make_unique<ProcessingCore>(host->post(), host.get(),
                                                      [this] { return memory.load(); });
            host->m_core = c.get();
            return c;
        });
        // Held separately from the core, so threads can still be waited for after the core has
        // been destroyed.
        threads = core->threadCounter();
        document = makeDocument(W, H, 7);
    }
    // The order matters: the core goes first, on the main thread, then the run threads are waited
    // for, and the host they may still post to goes last. The null checks serve the shutdown test,
    // which destroys both itself.
    void TearDown() override {
        if (host && core)
            host->sync([this] { core.reset(); });
        EXPECT_TRUE(threads->waitUntilNoneRunning(120s)) << "run threads did not end";
        if (host) {
            // Asked after the threads have ended, so a late call from a run is counted too.
            EXPECT_EQ(host->offMainCalls(), 0) << "host called off the main thread";
        }
        host.reset();
    }

    // The test thread is not the main thread, so it may wait for the runs.
    void waitIdle() { ASSERT_TRUE(threads->waitUntilNoneRunning(120s)) << "runs did not end"; }

    // What opening a file does to the processing side.
    void openOnMain(std::shared_ptr<const RgbaImage> doc) {
        // Runs are cancelled before the lists are emptied, so no run of the old picture can file
        // into them afterwards. The new document is in place before the preparation starts, and
        // both change notes mark earlier strengths and region as outdated.
        core->cancelAllProcessThread();
        core->clearResultImageArray();
        core->clearFullImageResultArray();
        host->m_document = std::move(doc);
        core->settingsChanged(SettingsChange::Strengths);
        core->settingsChanged(SettingsChange::Region);
        host->startSynthsisThreadForFirst();
    }
    // The lambda may refer to the local argument because sync returns after the lambda has run.
    void open(std::shared_ptr<const RgbaImage> doc) {
        host->sync([&] { openOnMain(doc); });
    }
    // What a scroll does before its deferred preview.
    void scrollOnMain(const VisibleRect& rect) {
        // The rectangle is replaced before the core is told of the change. Preparation and
        // full-image runs survive a scroll, and so do full-image results; previews are cancelled
        // and their results dropped, as they show the old region.
        host->m_rect = rect;
        core->settingsChanged(SettingsChange::Region);
        core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
        core->clearResultImageArray();
    }
    DenoisePresetItem item(int index = kDefaultPresetIndex) const {
        return factoryPresetItem(index);
    }

    // Atomic because the test thread writes it while the core reads it through its callback. The
    // default of 4 GiB is 4294967296 bytes, below the limit of 5000000000, so no full-image run
    // follows a preview unless a test raises it.
    std::atomic<uint64_t> memory{4 * kGiB};
    // Declared before `core`, so that if members are destroyed implicitly the core goes before the
    // host it refers to.
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<ProcessingCore> core;
    std::shared_ptr<const ProcessingThreadCounter> threads;
    std::shared_ptr<const RgbaImage> document;
};

// ---------------------------------------------------------------------------

TEST(VisibleRegion, FollowsTheVisibleRectangle) {
    // The start is rounded down and the end up. In the first case x runs from 10.7 to 41.6, giving
    // 10 to 42 and a width of 32; y runs from 20.2 to 60.7, giving 20 to 61 and a height of 41. An
    // end past the picture is cut off: 80 + 30 becomes 96, so 16 columns remain.
    struct Case {
        const char* what;
        VisibleRect rect;
        PixelRect want;
    } cases[] = {
        {"inside, rounded outward", rectOf(10.7, 20.2, 30.9, 40.5), {10, 20, 32, 41}},
        // 200 %: half-pixel steps; the last, half-visible row and column count.
        {"half pixels at both ends", rectOf(20.5, 30.5, 40, 50), {20, 30, 41, 51}},
        {"last row half visible", rectOf(0, 45.5, 40, 50), {0, 45, 40, 51}},
        {"negative x takes the full width", rectOf(-3, 5, 50, 20), {0, 5, 96, 20}},
        {"width of the picture", rectOf(10, 5, 96, 20), {0, 5, 96, 20}},
        {"negative y takes the full height", rectOf(4, -1, 20, 30), {4, 0, 20, 96}},
        {"taller than the picture", rectOf(4, 30, 20, 200), {4, 0, 20, 96}},
        {"no clip view", VisibleRect{}, {0, 0, 96, 96}},
        {"empty rectangle", rectOf(12, 12, 0, 0), {0, 0, 96, 96}},
        {"past the right and bottom edges", rectOf(80, 90, 30, 20), {80, 90, 16, 6}},
        {"bottom row", rectOf(0, 95, 40, 1), {0, 95, 40, 1}},
    };
    for (const Case& c : cases) {
        const PixelRect r = visibleRegionForPicture(c.rect, W, H);
        EXPECT_EQ(r.x, c.want.x) << c.what;
        EXPECT_EQ(r.y, c.want.y) << c.what;
        EXPECT_EQ(r.width, c.want.width) << c.what;
        EXPECT_EQ(r.height, c.want.height) << c.what;
    }
    // A picture without pixels gives an empty region, although the rectangle itself has a size.
    const PixelRect none = visibleRegionForPicture(rectOf(0, 0, 10, 10), 0, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
}

TEST_F(ProcessingThreads, RecordsTakeTheirSettingsWhenStarted) {
    // Without a finished preparation the runs wait, so their records can be read.
    host->sync([&] {
        host->m_document = document;
        host->startSynthsisThreadForFirst();
        core->cancelAllProcessThread();  // the copies never become ready
        // These settings are changed after the preparation was started and right before the runs,
        // so the records can hold them only if they are read at the start of each run.
        host->m_rect = rectOf(8, 16, 40, 24);
        host->m_viewScale = 0.5f;
        host->m_sharpen.sharpenLuminanceOn = true;
        host->m_sharpen.sharpness = 1.5f;
        DenoisePresetItem it = item(3);
        core->start(host->request(RunVariant::Preview, it));
        core->start(host->request(RunVariant::FullImage, it));
        ASSERT_EQ(core->threadArray().size(), 2u);
        // The records are kept in locals because the cancel below empties the thread array, and
        // their cancel flags are read after that.
        auto preview = core->threadArray()[0]->inpaintParameters();
        auto full = core->threadArray()[1]->inpaintParameters();
        ASSERT_TRUE(preview && full);
        EXPECT_EQ(preview->fullImage, 0);
        EXPECT_FLOAT_EQ(preview->viewScale, 0.5f);
        EXPECT_EQ(preview->regionX, 8);
        EXPECT_EQ(preview->regionY, 16);
        EXPECT_EQ(preview->regionWidth, 40u);
        EXPECT_EQ(preview->regionHeight, 24u);
        EXPECT_FLOAT_EQ(preview->lumaSigma, it.luminance);
        EXPECT_FLOAT_EQ(preview->chromaSigmaV, it.chrominance);
        EXPECT_FLOAT_EQ(preview->combineThreshold, it.threshold);
        EXPECT_TRUE(preview->sharpenLuminanceOn);
        EXPECT_FLOAT_EQ(preview->sharpness, 1.5f);
        EXPECT_EQ(full->fullImage, 1);
        // The full-image record ignores the view: scale 1 and the whole 96 x 96 picture, although
        // the view is at 0.5 and shows 40 x 24 pixels.
        EXPECT_FLOAT_EQ(full->viewScale, 1.f);
        EXPECT_EQ(full->regionX, 0);
        EXPECT_EQ(full->regionY, 0);
        EXPECT_EQ(full->regionWidth, uint32_t(W));
        EXPECT_EQ(full->regionHeight, uint32_t(H));
        core->cancelAllProcessThread();
        // Cancelled runs leave the array at once, even though their threads may still be
        // finishing.
        EXPECT_TRUE(core->threadArray().empty());
        EXPECT_EQ(preview->cancelRequested.load(), 1);
        EXPECT_EQ(full->cancelRequested.load(), 1);
    });
    waitIdle();
    EXPECT_TRUE(eventsOf(host->events(), HostEvent::Show).empty());
}

TEST_F(ProcessingThreads, OpeningShowsAPreviewOfTheVisibleRegion) {
    // Set before opening, because the preview that follows the preparation takes its region from
    // here.
    host->sync([&] { host->m_rect = rectOf(16, 24, 48, 40); });
    open(document);
    waitIdle();
    const auto events = host->events();
    const auto shows = eventsOf(events, HostEvent::Show);
    // Three results are filed but a single Show is expected: the fine and coarse passes are stored
    // without being displayed.
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_TRUE(onlyRegionChanged(shows[0].result, *document, {16, 24, 48, 40}));
    EXPECT_EQ(shows[0].result->resultType, ResultPreviewCombined);
    // 95 and 100 are sent before the combined result is shown.
    const auto progress = eventsOf(events, HostEvent::Progress);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2].value, 95);
    EXPECT_EQ(progress.back().value, 100);
    const auto status = eventsOf(events, HostEvent::Status);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].text, "Processing");
    EXPECT_EQ(status[1].text, "Done");
    // Types 0 to 2 belong to previews and 3 to 5 to full-image runs. The latter stay empty because
    // the default memory is too small for an automatic full-image run.
    host->sync([&] {
        for (int type : {0, 1, 2})
            EXPECT_EQ(core->resultList(type).size(), 1u) << type;
        for (int type : {3, 4, 5})
            EXPECT_TRUE(core->resultList(type).empty()) << type;
        EXPECT_EQ(core->lastResult(0)->resultType, ResultPreviewFine);
        EXPECT_EQ(core->lastResult(1)->resultType, ResultPreviewCoarse);
        // Filing a preview settles the pending changes; the notes made by opening the file must
        // not linger.
        const auto changes = core->changesSincePreview();
        EXPECT_FALSE(changes.settings);
        EXPECT_FALSE(changes.strengths);
        EXPECT_FALSE(changes.region);
        EXPECT_TRUE(core->preProcessSucceeded());
        ASSERT_TRUE(core->picture());
        EXPECT_EQ(core->picture()->rgba, document->pixels);
    });
}

TEST_F(ProcessingThreads, OnlyTheLastOfThreeQuickPreviewsIsFiled) {
    // The three regions share no column, so a pixel left by an earlier run would count as a change
    // outside the last region.
    const VisibleRect rects[3] = {rectOf(0, 0, 32, 96), rectOf(32, 0, 32, 95),
                                  rectOf(64, 0, 32, 94)};
    for (bool whileComputing : {false, true}) {
        SCOPED_TRACE(whileComputing ? "each cancelled while computing" : "started together");
        open(document);
        waitIdle();
        const size_t mark = host->eventCount();
        // Kept by value in the host's hook further down, so it carries its own copy of the
        // rectangles.
        auto start = [this, rects](int i) {
            host->m_rect = rects[i];
            DenoisePresetItem it = item();
            // Settings no earlier run computed, so each run reaches the engine.
            it.luminance += float(i + 1);
            core->settingsChanged(SettingsChange::Strengths);
            host->denoiseBM3DParametersChangedWithInfo(it);
        };
        host->sync([&] {
            if (!whileComputing) {
                for (int i = 0; i < 3; ++i)
                    start(i);
                return;
            }
            // Each engine report of the newest run starts the next one.
            auto started = std::make_shared<int>(1);
            // The count starts at 1 for the run started by hand; the hook adds the runs with index
            // 1 and 2 and stops at 3. The count goes up before start runs, so a report arriving
            // meanwhile does not start the same run twice. Reports from 85 on are left out because
            // the engine has finished by then.
            host->onProgress = [start, started](int percent) {
                if (*started < 3 && percent < 85)
                    start((*started)++);
            };
            start(0);
        });
        waitIdle();
        // The hook is taken away on the main thread where it is called, so the next round opens
        // its document undisturbed.
        host->sync([&] { host->onProgress = nullptr; });
        const auto shows = eventsOf(host->events(), HostEvent::Show, mark);
        ASSERT_EQ(shows.size(), 1u);
        const PixelRect last{64, 0, 32, 94};
        EXPECT_TRUE(onlyRegionChanged(shows[0].result, *document, last));
        // The stored passes must come from the last run as well, since a later threshold change
        // would blend them again.
        host->sync([&] {
            for (int type : {0, 1, 2})
                EXPECT_TRUE(onlyRegionChanged(core->lastResult(type), *document, last)) << type;
        });
    }
}

TEST_F(ProcessingThreads, ThresholdChangeReusesPassesOnlyForAnUnchangedRegion) {
    // These runs must reach the engine (their progress is what is watched), so
    // no tile of an earlier run is kept.
    host->sync([&] { core->setTileCacheBytes(0); });
    enum Change { None, Scroll, Resize };
    // fullPreview says whether the engine has to run: stored passes serve again as long as their
    // region is still the wanted one.
    struct Case {
        const char* what;
        Change change;
        bool fullPreview;
    } cases[] = {
        {"region unchanged", None, false},
        {"scrolled, preview not yet filed", Scroll, true},
        {"resized, stored passes kept", Resize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(document);
        waitIdle();
        const ResultRef before =
            host->sync([&] { return core->lastResult(ResultPreviewCombined); });
        const ResultRef beforeFine =
            host->sync([&] { return core->lastResult(ResultPreviewFine); });
        ASSERT_TRUE(before && beforeFine);
        const size_t mark = host->eventCount();
        // A scroll empties the stored passes, whereas a resize keeps them and only notes the
        // region as changed. The second case shows that the core goes by that note and not by
        // whether passes exist.
        host->sync([&] {
            if (c.change == Scroll)
                scrollOnMain(rectOf(24, 24, 48, 48));
            if (c.change == Resize) {
                core->settingsChanged(SettingsChange::Region);
                core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
            }
            DenoisePresetItem it = item();
            // The largest threshold differs from the preset's own, so blending the same two passes
            // gives different pixels.
            it.threshold = it.maxThreshold;
            core->settingsChanged(SettingsChange::Blend);
            host->denoiseBilateralParametersChangedWithInfo(it);
        });
        waitIdle();
        const auto events = host->events();
        const auto progress = eventsOf(events, HostEvent::Progress, mark);
        // Reports below 85 must appear exactly when the passes have to be computed anew.
        EXPECT_EQ(anyBelow(progress, 85), c.fullPreview);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().value, 100);
        const auto shows = eventsOf(events, HostEvent::Show, mark);
        ASSERT_EQ(shows.size(), 1u);
        ASSERT_TRUE(shows[0].result);
        // Even a blend of stored passes is delivered as a new object; the one shown before is not
        // altered in place.
        EXPECT_NE(shows[0].result, before);
        if (c.change == None) {
            // The stored passes come back unchanged; only the blend is new.
            EXPECT_NE(shows[0].result->desData, before->desData);
            host->sync([&] {
                ASSERT_TRUE(core->lastResult(ResultPreviewFine));
                EXPECT_EQ(core->lastResult(ResultPreviewFine)->desData, beforeFine->desData);
            });
        }
    }
}

// Result pixels and working buffers are recycled: a result somebody still holds
// must never be overwritten by a later run, and every new result must still be
// the picture outside its region, whatever region, picture or size came before.
TEST_F(ProcessingThreads, RecycledBuffersNeverChangeHeldResultsOrLeakOldPixels) {
    open(document);
    waitIdle();
    std::vector<ResultRef> held;
    // Copies of the bytes, as opposed to the references in `held`: a buffer overwritten behind a
    // reference shows up as a difference between the two.
    std::vector<std::vector<uint8_t>> pixels;
    host->sync([&] {
        for (int type : {0, 1, 2})
            held.push_back(core->lastResult(type));
    });
    for (const ResultRef& r : held) {
        ASSERT_TRUE(r);
        pixels.push_back(r->desData);
    }

    // Runs one preview to its end. Without reuse it scrolls first, which drops the stored passes
    // and forces a computation; with reuse it keeps them and changes the blend through the
    // threshold.
    auto preview = [&](const VisibleRect& rect, float luminance, bool reuse) {
        host->sync([&] {
            if (!reuse)
                scrollOnMain(rect);
            DenoisePresetItem it = item();
            it.luminance = luminance;
            it.threshold = reuse ? it.maxThreshold : it.threshold;
            core->settingsChanged(SettingsChange::Blend);
            if (reuse)
                host->denoiseBilateralParametersChangedWithInfo(it);
            else
                host->denoiseBM3DParametersChangedWithInfo(it);
        });
        waitIdle();
    };
    struct Step {
        const char* what;
        VisibleRect rect;
        PixelRect region;
        bool reuse;
    } steps[] = {
        {"other region", rectOf(40, 8, 50, 30), {40, 8, 50, 30}, false},
        {"recombined", rectOf(40, 8, 50, 30), {40, 8, 50, 30}, true},
        {"smaller region elsewhere", rectOf(2, 60, 20, 30), {2, 60, 20, 30}, false},
    };
    float luminance = 5;
    // The small region comes last, so leftovers of the bigger ones in a recycled buffer would
    // appear as changes outside it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        preview(step.rect, luminance += 3, step.reuse);
        host->sync([&] {
            for (int type : {0, 1, 2})
                EXPECT_TRUE(onlyRegionChanged(core->lastResult(type), *document, step.region))
                    << type;
        });
        // Checked after each step, because any of the runs could be the one that takes a held
        // buffer.
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ(held[i]->desData, pixels[i]) << i;
    }

    // Another picture of another size: no buffer of the first one shows through.
    held.clear();
    // 104 x 88 pixels need 36608 bytes against 36864 for the first picture, so the sizes are close
    // but the row length differs. Old content would end up in the wrong places.
    auto other = makeDocument(W + 8, H - 8, 11);
    open(other);
    waitIdle();
    host->sync([&] {
        for (int type : {0, 1, 2}) {
            const ResultRef r = core->lastResult(type);
            ASSERT_TRUE(r) << type;
            EXPECT_EQ(r->desData.size(), size_t(W + 8) * (H - 8) * 4) << type;
            EXPECT_TRUE(
                onlyRegionChanged(r, *other, visibleRegionForPicture(host->m_rect, W + 8, H - 8)))
                << type;
        }
    });
}

TEST_F(ProcessingThreads, FullImageRunFollowsAPreviewOnlyWithEnoughMemory) {
    // The limit is exclusive: exactly 5000000000 bytes start no full-image run, one byte more
    // does.
    struct Case {
        uint64_t bytes;
        bool fullRun;
    } cases[] = {
        {4 * kGiB, false}, {5000000000ull, false}, {5000000001ull, true}, {8 * kGiB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Set before opening, since the decision falls once the preview has been filed.
        memory = c.bytes;
        const size_t mark = host->eventCount();
        open(document);
        waitIdle();
        const auto events = host->events();
        const auto saves = eventsOf(events, HostEvent::Save, mark);
        EXPECT_EQ(saves.size(), c.fullRun ? 1u : 0u);
        EXPECT_EQ(eventsOf(events, HostEvent::SaveProgress, mark).empty(), !c.fullRun);
        // A finished full-image run leaves all three of its results, and a skipped one leaves
        // none.
        host->sync([&] {
            EXPECT_EQ(core->lastResult(ResultFullCombined) != nullptr, c.fullRun);
            EXPECT_EQ(core->lastResult(ResultFullFine) != nullptr, c.fullRun);
            EXPECT_EQ(core->lastResult(ResultFullCoarse) != nullptr, c.fullRun);
            if (c.fullRun) {
                EXPECT_TRUE(onlyRegionChanged(core->lastResult(ResultFullCombined), *document,
                                              {0, 0, W, H}));
            }
        });
    }
}

TEST_F(ProcessingThreads, ActivityTellsWhatStillRuns) {
    // When the preview reports "Done" the full-image run it started is still
    // running; when that one has ended, nothing is.
    memory = 8 * kGiB;
    std::vector<std::pair<std::string, RunActivity>> seen;
    // The activity is sampled at the moment of the notification; asked after waitIdle it would
    // always be idle.
    host->onStatus = [&](const std::string& text) { seen.push_back({text, core->activity()}); };
    host->onFullEnded = [&] { seen.push_back({"full ended", core->activity()}); };
    open(document);
    waitIdle();
    host->sync([&] {
        // The order is part of the check: "Done" belongs to the preview and comes before the end
        // of the full-image run.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].first, "Processing");
        EXPECT_TRUE(seen[0].second.preview);
        EXPECT_FALSE(seen[0].second.fullImage);
        EXPECT_EQ(seen[1].first, "Done");
        EXPECT_FALSE(seen[1].second.preview);
        EXPECT_TRUE(seen[1].second.fullImage);
        EXPECT_EQ(seen[2].first, "full ended");
        EXPECT_FALSE(seen[2].second.preview);
        EXPECT_FALSE(seen[2].second.fullImage);
        const RunActivity idle = core->activity();
        EXPECT_FALSE(idle.preview || idle.fullImage);
        // The hooks refer to the local `seen`, so they must be gone before it is.
        host->onStatus = nullptr;
        host->onFullEnded = nullptr;
    });
}

TEST_F(ProcessingThreads, SavingWithoutEnoughMemoryStartsTheFullImageRun) {
    open(document);
    waitIdle();
    host->sync([&] {
        // The default memory kept the automatic run from starting, so there is nothing to save yet
        // and the request has to compute it.
        EXPECT_FALSE(core->lastResult(ResultFullCombined));
        host->processFullImageInThread();
        // A second request while it runs starts nothing new.
        host->processFullImageInThread();
        // The preview has already left the array, so the single entry is the full-image run, and
        // the second request found it there.
        EXPECT_EQ(core->threadArray().size(), 1u);
    });
    waitIdle();
    EXPECT_EQ(eventsOf(host->events(), HostEvent::Save).size(), 1u);
    const auto saveProgress = eventsOf(host->events(), HostEvent::SaveProgress);
    ASSERT_FALSE(saveProgress.empty());
    EXPECT_EQ(saveProgress.back().value, 100);
}

TEST_F(ProcessingThreads, ScrollingPausesTheFullImageRunUntilThePreviewIsFiled) {
    // These runs must reach the engine (their progress is what is watched), so
    // no tile of an earlier run is kept.
    host->sync([&] { core->setTileCacheBytes(0); });
    memory = 8 * kGiB;
    // Shared between the hook on the main thread and the checks below, so the values live as long
    // as either needs them.
    auto mark = std::make_shared<size_t>(0);
    auto pausedAt = std::make_shared<int>(-1);
    auto wasPaused = std::make_shared<bool>(false);
    host->sync([&] {
        host->m_rect = rectOf(0, 0, 48, 48);
        // Acts once, on the first report below 75, so enough of the full-image run remains for the
        // pause to matter. Later reports return early because pausedAt is set.
        host->onSaveProgress = [this, mark, pausedAt, wasPaused](int percent) {
            if (*pausedAt >= 0 || percent >= 75)
                return;
            *pausedAt = percent;
            *mark = host->eventCount();
            scrollOnMain(rectOf(40, 40, 56, 56));
            // Looks the run up by its record rather than by position, and reads the pause flag
            // after the scroll but before the new preview is started.
            for (const auto& info : core->threadArray())
                if (auto rec = info->inpaintParameters(); rec && rec->fullImage == 1)
                    *wasPaused = rec->paused();
            host->processDenoiseBasedCurrentSetting();
        };
    });
    open(document);
    waitIdle();
    host->sync([&] { host->onSaveProgress = nullptr; });
    ASSERT_GE(*pausedAt, 0) << "the full-image run reported no progress";
    EXPECT_TRUE(*wasPaused);

    const auto events = host->events();
    size_t showAt = 0, saveAt = 0;
    // 0 can stand for "not found" because the search begins at *mark, and by the time of the hook
    // the first preview has already left events behind.
    for (size_t i = *mark; i < events.size(); ++i) {
        if (events[i].kind == HostEvent::Show && !showAt)
            showAt = i;
        if (events[i].kind == HostEvent::Save && !saveAt)
            saveAt = i;
    }
    ASSERT_NE(showAt, 0u) << "the preview of the new region was not shown";
    ASSERT_NE(saveAt, 0u) << "the full-image run did not finish";
    // The full-image run may save only after the preview was shown; the other way round, the pause
    // would not have held.
    EXPECT_LT(showAt, saveAt);
    EXPECT_TRUE(onlyRegionChanged(events[showAt].result, *document, {40, 40, 56, 56}));
    // The new preview ran the engine while the full-image run held still.
    EXPECT_TRUE(anyBelow(eventsOf(events, HostEvent::Progress, *mark), 85));
    // Resumed, not restarted: its progress goes on from where it stopped.
    for (const auto& e : eventsOf(events, HostEvent::SaveProgress, showAt))
        EXPECT_GE(e.value, *pausedAt);
    EXPECT_EQ(eventsOf(events, HostEvent::Save).size(), 1u);
    host->sync([&] {
        EXPECT_TRUE(
            onlyRegionChanged(core->lastResult(ResultFullCombined), *document, {0, 0, W, H}));
    });
}

// A full-image run paused inside plan creation must not keep the FFTW planner
// lock: the new preview plans too, and the paused run resumes only after it.
TEST_F(ProcessingThreads, FullImageRunPausedAtItsStartLetsThePreviewCompute) {
    // These runs must reach the engine (their progress is what is watched), so
    // no tile of an earlier run is kept.
    host->sync([&] { core->setTileCacheBytes(0); });
    // Scrolling right after the first preview pauses the full-image run before
    // it has computed anything; the preview of the new region must still run.
    memory = 8 * kGiB;
    // Atomic, because the main thread sets it while the test thread polls it.
    auto paused = std::make_shared<std::atomic<bool>>(false);
    host->sync([&] {
        host->onShow = [this, paused](const ResultRef&) {
            if (paused->load())
                return;
            // After this filing has started the full-image run.
            host->postToMainThread([this, paused] {
                core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
                paused->store(true);
            });
        };
    });
    open(document);
    // One deadline covers both waits, so a run that does not get going fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!paused->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(paused->load());
    // The paused run has reached a check point (under load it may take long).
    while (bm3d_detail::paused_workers().load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // A pause request alone is not enough: the test needs a worker that is really standing still,
    // as that is when a lock it kept would block others.
    ASSERT_GT(bm3d_detail::paused_workers().load(), 0) << "the full-image run never paused";
    const size_t mark = host->eventCount();
    host->sync([&] {
        // Removed before the next preview is started, so its Show goes through without posting
        // another pause.
        host->onShow = nullptr;
        scrollOnMain(rectOf(40, 40, 56, 56));
        host->processDenoiseBasedCurrentSetting();
    });
    // A preview blocked by the paused run would never end by itself. Cancelling everything on the
    // main thread frees the paused run too, so the wait in TearDown can succeed.
    if (!threads->waitUntilNoneRunning(60s)) {
        host->sync([&] { core->cancelAllProcessThread(); });
        FAIL() << "the preview was held up by the paused full-image run";
    }
    const auto events = host->events();
    const auto shows = eventsOf(events, HostEvent::Show, mark);
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_TRUE(onlyRegionChanged(shows[0].result, *document, {40, 40, 56, 56}));
    // The full-image run goes on after the preview and saves once; it is neither lost nor started
    // twice.
    EXPECT_EQ(eventsOf(events, HostEvent::Save, mark).size(), 1u);
}

TEST_F(ProcessingThreads, FinishedFullImageResultIsShownOnceWithoutComputing) {
    memory = 8 * kGiB;
    open(document);
    waitIdle();
    const ResultRef full = host->sync([&] { return core->lastResult(ResultFullCombined); });
    ASSERT_TRUE(full);
    // The first scroll switches the display to the stored full-image result. The second finds it
    // on display already, since it covers the whole picture, and shows nothing.
    for (int scroll = 0; scroll < 2; ++scroll) {
        SCOPED_TRACE(scroll);
        const size_t mark = host->eventCount();
        host->sync([&] {
            scrollOnMain(rectOf(10.0 * (scroll + 1), 10, 40, 40));
            host->processDenoiseBasedCurrentSetting();
        });
        waitIdle();
        const auto events = host->events();
        const auto shows = eventsOf(events, HostEvent::Show, mark);
        if (scroll == 0) {
            ASSERT_EQ(shows.size(), 1u);
            // Compares the references, not the pixels: the stored object itself is shown, not a
            // copy or a new computation.
            EXPECT_EQ(shows[0].result, full);
        } else {
            EXPECT_TRUE(shows.empty());
        }
        // Without a computation there must be neither progress nor a busy indicator.
        EXPECT_TRUE(eventsOf(events, HostEvent::Progress, mark).empty());
        EXPECT_TRUE(eventsOf(events, HostEvent::StartIndicator, mark).empty());
    }
    // A settings change computes again and drops the stale full-image result.
    const size_t mark = host->eventCount();
    host->sync([&] {
        core->settingsChanged(SettingsChange::Strengths);
        // Lowered before the preview starts, so no automatic full-image run can follow and fill
        // the list again. The empty list checked below then shows that the stale result was
        // dropped.
        memory = 4 * kGiB;
        host->denoiseBM3DParametersChangedWithInfo(item(4));
    });
    waitIdle();
    EXPECT_TRUE(anyBelow(eventsOf(host->events(), HostEvent::Progress, mark), 85));
    host->sync([&] { EXPECT_FALSE(core->lastResult(ResultFullCombined)); });
}

TEST_F(ProcessingThreads, CancelledRunFilesNothing) {
    enum When { AtStart, AtFirstReport, AfterFineResult };
    struct Case {
        const char* what;
        When when;
    } cases[] = {{"before it computes", AtStart},
                 {"at its first engine report", AtFirstReport},
                 {"once its fine pass is filed", AfterFineResult}};
    memory = 8 * kGiB;  // a filed combined result would start a full-image run
    open(document);
    waitIdle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = host->eventCount();
        // Results of the opening and of the previous case are removed first, so whatever is in the
        // lists afterwards was filed by the run under test.
        host->sync([&] {
            core->cancelAllProcessThread();
            core->clearResultImageArray();
            core->clearFullImageResultArray();
            core->settingsChanged(SettingsChange::Strengths);
            // Cancels from inside the run's own progress notification, while the engine is still
            // computing.
            host->onProgress = [this, c](int percent) {
                if (c.when == AtFirstReport && percent < 85)
                    core->cancelAllProcessThread();
            };
            // Looks at the list after each posted task, which catches the moment between the
            // filing of the fine pass and that of the coarse one.
            host->afterEachPost = [this, c] {
                if (c.when == AfterFineResult && !core->resultList(ResultPreviewFine).empty())
                    core->cancelAllProcessThread();
            };
            core->start(host->request(RunVariant::Preview, item(5)));
            // Start and cancel happen in the same main-thread call, so nothing the run posts can
            // be handled in between.
            if (c.when == AtStart)
                core->cancelAllProcessThread();
        });
        waitIdle();
        host->sync([&] {
            host->onProgress = nullptr;
            host->afterEachPost = nullptr;
            EXPECT_TRUE(core->resultList(ResultPreviewCoarse).empty());
            EXPECT_TRUE(core->resultList(ResultPreviewCombined).empty());
            // In the last case the fine result was filed before the cancel and may stay; the other
            // two must leave no result at all.
            if (c.when != AfterFineResult) {
                EXPECT_TRUE(core->resultList(ResultPreviewFine).empty());
            }
            EXPECT_TRUE(core->threadArray().empty());
        });
        const auto events = host->events();
        EXPECT_TRUE(eventsOf(events, HostEvent::Show, mark).empty());
        // With 8 GiB a filed combined preview would have started a full-image run, so the absence
        // of its events confirms that none was filed.
        EXPECT_TRUE(eventsOf(events, HostEvent::SaveProgress, mark).empty());
        EXPECT_TRUE(eventsOf(events, HostEvent::Save, mark).empty());
        // A cancelled run still reports its end exactly once, which lets the host clear up after
        // it.
        const auto ended = eventsOf(events, HostEvent::Ended, mark);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].outcome.kind, RunKind::Preview);
        EXPECT_EQ(ended[0].outcome.status, RunOutcome::Status::Cancelled);
    }
}

TEST_F(ProcessingThreads, EveryRunReportsHowItEnded) {
    using S = RunOutcome::Status;
    // Reduces the events to kind and status in order of arrival, so a whole sequence can be
    // compared at once.
    auto endings = [&](size_t mark) {
        std::vector<std::pair<RunKind, S>> out;
        for (const HostEvent& e : eventsOf(host->events(), HostEvent::Ended, mark))
            out.emplace_back(e.outcome.kind, e.outcome.status);
        return out;
    };
    open(document);
    waitIdle();
    EXPECT_EQ(endings(0), (std::vector<std::pair<RunKind, S>>{{RunKind::Preparation, S::Succeeded},
                                                              {RunKind::Preview, S::Succeeded}}));
    size_t mark = host->eventCount();
    host->sync([&] { host->processFullImageInThread(); });
    waitIdle();
    EXPECT_EQ(endings(mark),
              (std::vector<std::pair<RunKind, S>>{{RunKind::FullImage, S::Succeeded}}));
    // Each outcome comes after what its run filed.
    EXPECT_EQ(host->events().back().kind, HostEvent::Ended);

    // A picture whose pixels are missing cannot be prepared: that is a failure
    // with a reason, and a full-image run waiting for it can be cancelled.
    auto broken = std::make_shared<RgbaImage>(*makeDocument(W, H, 3));
    // 16 bytes where a 96 x 96 picture needs 36864, so the size and the pixel data disagree.
    broken->pixels.resize(16);
    mark = host->eventCount();
    open(broken);
    waitIdle();
    const auto ended = eventsOf(host->events(), HostEvent::Ended, mark);
    // Just the preparation reports an end: after its failure no preview is started, so there is
    // none to report.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome.kind, RunKind::Preparation);
    EXPECT_EQ(ended[0].outcome.status, S::Failed);
    EXPECT_FALSE(ended[0].outcome.message.empty());
    mark = host->eventCount();
    // This run waits for copies that will not come. The cancel is a separate main-thread call and
    // has to wake a run that may already be waiting.
    host->sync([&] { host->processFullImageInThread(); });
    host->sync([&] { core->cancelAllProcessThread(); });
    waitIdle();
    EXPECT_EQ(endings(mark),
              (std::vector<std::pair<RunKind, S>>{{RunKind::FullImage, S::Cancelled}}));
}

TEST_F(ProcessingThreads, OpeningAnImageCancelsTheRunningPreview) {
    const auto second = makeDocument(80, 64, 11);
    // Serves as flag and as mark: 0 means not opened yet, which works because events have been
    // recorded before the first progress report is handled.
    auto opened = std::make_shared<size_t>(0);
    host->sync([&] {
        host->onProgress = [this, second, opened](int percent) {
            // From 85 on the engine is done, so opening then would not meet a computing preview.
            if (*opened || percent >= 85)
                return;
            *opened = host->eventCount();
            openOnMain(second);
        };
    });
    open(document);
    waitIdle();
    host->sync([&] { host->onProgress = nullptr; });
    ASSERT_NE(*opened, 0u) << "the first preview reported no progress";
    const auto shows = eventsOf(host->events(), HostEvent::Show, *opened);
    ASSERT_EQ(shows.size(), 1u);
    // No view rectangle is set, so the preview covers the whole 80 x 64 picture. The smaller size
    // would also reveal a result of the first document.
    EXPECT_TRUE(onlyRegionChanged(shows[0].result, *second, {0, 0, 80, 64}));
    host->sync([&] {
        ASSERT_TRUE(core->picture());
        EXPECT_EQ(core->picture()->width, 80);
        // The prepared picture has to belong to the second document too, not just the shown
        // result.
        EXPECT_EQ(core->picture()->rgba, second->pixels);
        for (int type : {0, 1, 2}) {
            ASSERT_TRUE(core->lastResult(type)) << type;
            EXPECT_EQ(core->lastResult(type)->width, 80) << type;
        }
    });
}

TEST_F(ProcessingThreads, OpeningAnImageDuringAFullImageRun) {
    // The cancelled full-image run still reads the old picture while the new
    // image is prepared; nothing of the old image may be filed afterwards.
    memory = 8 * kGiB;
    const auto second = makeDocument(80, 64, 13);
    auto opened = std::make_shared<size_t>(0);
    host->sync([&] {
        // The first report proves that the full-image run is reading the old picture at the moment
        // the new one is opened.
        host->onSaveProgress = [this, second, opened](int) {
            if (*opened)
                return;
            *opened = host->eventCount();
            openOnMain(second);
        };
    });
    open(document);
    waitIdle();
    host->sync([&] { host->onSaveProgress = nullptr; });
    ASSERT_NE(*opened, 0u) << "the full-image run reported no progress";
    const auto events = host->events();
    const auto shows = eventsOf(events, HostEvent::Show, *opened);
    ASSERT_FALSE(shows.empty());
    // Several Shows are allowed, since a preview and later the full-image result can be displayed,
    // but each must have the new picture's width.
    for (const auto& e : shows) {
        ASSERT_TRUE(e.result);
        EXPECT_EQ(e.result->width, 80);
    }
    // The new picture's full-image run saves once; a second Save would come from the cancelled
    // run.
    EXPECT_EQ(eventsOf(events, HostEvent::Save, *opened).size(), 1u);
    host->sync([&] {
        for (int type = 0; type < 6; ++type) {
            ASSERT_TRUE(core->lastResult(type)) << type;
            EXPECT_EQ(core->lastResult(type)->width, 80) << type;
        }
        EXPECT_TRUE(
            onlyRegionChanged(core->lastResult(ResultFullCombined), *second, {0, 0, 80, 64}));
    });
}

TEST_F(ProcessingThreads, RapidStartCancelPauseAndResumeFileNothing) {
    // These runs must reach the engine (their progress is what is watched), so
    // no tile of an earlier run is kept.
    host->sync([&] { core->setTileCacheBytes(0); });
    // Cancel and pause requests meet runs that are just releasing their records.
    open(document);
    waitIdle();
    const size_t mark = host->eventCount();
    // The rounds mix a computing preview, one that reuses stored passes and a full-image run. Each
    // is started, paused, resumed and paused again before everything is cancelled, so requests
    // meet runs at different stages.
    for (int i = 0; i < 25; ++i) {
        host->sync([&] {
            core->settingsChanged(SettingsChange::Strengths);
            core->start(host->request(RunVariant::Preview, item(i % kPresetCount)));
            core->start(host->request(RunVariant::Reuse, item()));
            host->processFullImageInThread();
            core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
            host->processFullImageInThread();
            core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
        });
        // Most rounds cancel almost at once. Each fifth one leaves the threads 5 ms, so some runs
        // get further before the cancel reaches them.
        if (i % 5 == 4)
            std::this_thread::sleep_for(5ms);
        host->sync([&] { core->cancelAllProcessThread(); });
    }
    waitIdle();
    const auto events = host->events();
    EXPECT_TRUE(eventsOf(events, HostEvent::Show, mark).empty());
    EXPECT_TRUE(eventsOf(events, HostEvent::Save, mark).empty());
    host->sync([&] {
        // Checked after all threads have ended: no entry may remain from a run cancelled while it
        // was being paused or resumed.
        EXPECT_TRUE(core->threadArray().empty());
        for (int type : {3, 4, 5})
            EXPECT_TRUE(core->resultList(type).empty()) << type;
    });
}

TEST_F(ProcessingThreads, PreparationIsNotHeldUpByARunWaitingForIt) {
    // A preview started before any preparation waits for the copies; the
    // preparation must still get the turn.
    host->sync([&] {
        host->m_document = document;
        // Nothing has been prepared at this point, so the run cannot compute. It must not occupy
        // the turn while it waits, or the preparation that would release it could not run.
        core->start(host->request(RunVariant::Preview, item()));
    });
    std::this_thread::sleep_for(50ms);  // let the preview reach its wait
    host->sync([&] { host->startSynthsisThreadForFirst(); });
    // A deadlock would show here as a timeout. The cancel then ends both runs, so TearDown does
    // not have to wait for them in vain.
    if (!threads->waitUntilNoneRunning(60s)) {
        host->sync([&] { core->cancelAllProcessThread(); });
        FAIL() << "the preparation was kept from running";
    }
    const auto shows = eventsOf(host->events(), HostEvent::Show);
    // The early preview and the one that follows the preparation may both be shown, so a minimum
    // is asked for and the last one is examined.
    ASSERT_GE(shows.size(), 1u);
    EXPECT_TRUE(onlyRegionChanged(shows.back().result, *document, {0, 0, W, H}));
}

TEST_F(ProcessingThreads, BatchGoesFromPreparationStraightToTheFullImageRun) {
    // Set before opening, because the end of the preparation decides whether a preview or the
    // full-image run comes next.
    host->sync([&] { host->m_batch = true; });
    open(document);
    waitIdle();
    const auto events = host->events();
    EXPECT_TRUE(eventsOf(events, HostEvent::Show).empty());
    EXPECT_TRUE(eventsOf(events, HostEvent::Progress).empty());
    // The run starts although the default memory is below the limit for an automatic full-image
    // run after a preview.
    EXPECT_EQ(eventsOf(events, HostEvent::Save).size(), 1u);
    // A full-image run leaves the preview's busy indicator and status alone.
    EXPECT_TRUE(eventsOf(events, HostEvent::Status).empty());
    EXPECT_TRUE(eventsOf(events, HostEvent::StopIndicator).empty());
}

TEST_F(ProcessingThreads, TheProtectMaskLetsThePictureThroughButNotInABatch) {
    // Every pixel fully marked, at full amount: the result is the picture itself.
    const std::vector<uint8_t> marks(size_t(W) * H, 255);
    // The mask is host state like the sharpening settings, so it has to be there before the run
    // that should use it is started.
    host->sync([&] {
        host->m_protect = ProtectSettings{makeProtectWeights(marks.data(), W, H, 1), 1.f};
    });
    auto fullResult = [&] {
        return host->sync([&] { return core->lastResult(ResultFullCombined); });
    };
    open(document);
    waitIdle();
    const ResultRef preview = host->sync([&] { return core->lastResult(ResultPreviewCombined); });
    ASSERT_TRUE(preview);
    // Compares all bytes including alpha. onlyRegionChanged would be no use here, as it asks for a
    // change.
    EXPECT_TRUE(preview->desData == document->pixels);
    // Started by hand, because with the default memory no full-image run follows the preview.
    host->sync([&] { core->start(host->request(RunVariant::FullImage, item())); });
    waitIdle();
    ASSERT_TRUE(fullResult());
    EXPECT_TRUE(fullResult()->desData == document->pixels);

    // A batch denoises every file as it is: the marks belong to one picture.
    host->sync([&] { host->m_batch = true; });
    open(document);
    waitIdle();
    ASSERT_TRUE(fullResult());
    // The mask is still set on the host; a result equal to the document would mean that the batch
    // run had applied it.
    EXPECT_FALSE(fullResult()->desData == document->pixels);
}

TEST_F(ProcessingThreads, TheRunLogGoesWhereItIsSetAndNeverToStandardOutput) {
    // Shared with the log function, which the core keeps, so the lines and their lock exist as
    // long as it may be called.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    host->sync([&] {
        // Log lines can come from run threads, so adding one is guarded by the lock.
        core->setRunLog([lines, mutex](const char* line) {
            std::lock_guard<std::mutex> lock(*mutex);
            lines->emplace_back(line);
        });
    });
    // Capturing begins before the document is opened, so output from the preparation and the
    // preview would both be caught.
    testing::internal::CaptureStdout();
    open(document);
    waitIdle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::lock_guard<std::mutex> lock(*mutex);
    // Empty standard output alone would also result from a run that logs nothing; finding the line
    // in the list shows that the text went to the set function.
    EXPECT_NE(
        std::find_if(lines->begin(), lines->end(),
                     [](const std::string& l) { return l.rfind("time of combine = ", 0) == 0; }),
        lines->end());
}

TEST_F(ProcessingThreads, NoDocumentStartsNothing) {
    host->sync([&] {
        host->startSynthsisThreadForFirst();
        core->start(host->request(RunVariant::Preview, item()));
        core->start(host->request(RunVariant::Reuse, item()));
        host->processFullImageInThread();
        // Each of the four ways to start work must give up before it adds an entry to the array.
        EXPECT_TRUE(core->threadArray().empty());
    });
    EXPECT_EQ(threads->runningThreads(), 0);
    // Not even a status or an Ended event may be sent, since no run came into being.
    EXPECT_EQ(host->eventCount(), 0u);
}

TEST_F(ProcessingThreads, ShutdownWithRunsInFlightStopsEverything) {
    // The first round shuts the core down and keeps it and the host for a while; the second
    // destroys both while run threads may still exist.
    for (bool destroyHost : {false, true}) {
        SCOPED_TRACE(destroyHost ? "controller and host destroyed" : "shutdown");
        // The first round ends by destroying core and host, so the second needs a fresh set,
        // including a new thread counter.
        if (!host)
            SetUp();
        memory = 8 * kGiB;
        auto done = std::make_shared<std::atomic<bool>>(false);
        host->sync([&] {
            // Quit while the preview computes; the full-image run starts as soon
            // as anything is filed, so both kinds are in flight at some point.
            host->onProgress = [this, done, destroyHost](int percent) {
                // Waits for 40 percent so that the preview is well into its work, and acts once:
                // `done` is set before the shutdown, so later reports return here.
                if (*done || percent < 40)
                    return;
                *done = true;
                if (destroyHost) {
                    // Not from inside the notification: the controller goes away
                    // in a later pass of the event loop.
                    host->postToMainThread([this] {
                        core.reset();
                        host->m_shutDown = true;
                    });
                } else {
                    // Unlike destroying the core, shutting it down is done directly inside the
                    // notification. The object stays alive, so the call that led here can return
                    // into it.
                    core->shutdown();
                    host->m_shutDown = true;
                }
            };
        });
        open(document);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(done->load()) << "the preview never got far enough";
        if (destroyHost) {
            host->sync([] {});
            EXPECT_FALSE(core);
            // Read before the host is destroyed; runs that end after the core has gone must not
            // reach it.
            EXPECT_EQ(host->callsAfterShutdown(), 0);
            host.reset();  // the threads must not touch it any more
        }
        // Works without core and host because the counter is owned by the fixture as well.
        EXPECT_TRUE(threads->waitUntilNoneRunning(120s));
        if (host) {
            host->sync([&] { host->startSynthsisThreadForFirst(); });  // ignored after shutdown
            EXPECT_EQ(threads->runningThreads(), 0);
            EXPECT_EQ(host->callsAfterShutdown(), 0);
            // Even after a shutdown the core is destroyed on the main thread and before the host.
            // Afterwards both pointers are empty, and TearDown skips them.
            host->sync([&] { core.reset(); });
            host.reset();
        }
    }
}

}  // namespace
