// The run's log: its lines reach the sink that asks for them and never
// standard output.
#include "FullImageRun.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the same small picture with a sink that declines log lines and one that accepts them, and
// checks where the text goes. The run asks logs() and hands its lines to logLine, which collects
// them under the mutex inherited from RecordingSink; standard output is captured meanwhile and
// must stay empty.
struct LoggingSink : RecordingSink {
    bool wanted = false;
    std::vector<std::string> lines;
    bool logs() const override { return wanted; }
    void logLine(const char* line) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    }
};

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    for (const auto& l : lines)
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

}  // namespace

TEST(RunLog, GoesToTheSinkThatAsksAndNeverToStandardOutput) {
    const RgbaImage picture = texturedImage(48, 40, 3);
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted ? "sink logs" : "sink does not log");
        LoggingSink sink;
        sink.wanted = wanted;
        RgbaImage combined;
        testing::internal::CaptureStdout();
        const bool ok = denoiseFullImage(picture, factoryPresetItem(kDefaultPresetIndex),
                                         SharpenSettings(), &sink, &combined);
        // Ends the capture before any assertion can leave the test.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, "");
        if (!wanted) {
            EXPECT_TRUE(sink.lines.empty());
            continue;
        }
        // The engine's steps and the pipeline's own timing, one line each.
        EXPECT_TRUE(hasLineStartingWith(sink.lines, "time of first step = "));
        EXPECT_TRUE(hasLineStartingWith(sink.lines, "time of full-image run = "));
        // A line arrives without its newline; ending it is up to the sink.
        for (const auto& l : sink.lines)
            EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    }
}
