// The option table of `denoise` and `batch`: every entry is taken by the parser
// under each of its names and is explained in --help.
#include "DenoiseOptions.h"

#include "DenoisePresetItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks that the option table, the parser and the help text agree, by walking denoiseOptionTable
// and trying its entries. samples supplies a value and any companion words for each long name,
// with number printing the preset's limits as command-line text. parse turns the words into an
// argument vector for parseDenoiseOptions, which returns 0 when it accepts them and 2 when it
// refuses. A new table entry needs a row in samples as well, or the first test stops at it.
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

// A usable value for each option that takes one, and what else it needs.
struct Sample {
    std::string value;               // empty for a switch
    std::vector<std::string> needs;  // other words the option goes with
};

std::map<std::string, Sample> samples() {
    // The three strength values come from the preset itself, so they stay within its ranges when
    // its numbers change.
    const DenoisePresetItem item = factoryPresetItem(kDefaultPresetIndex);
    return {
        {"--output", {"y.png", {}}},
        {"--dest", {"d", {}}},
        {"--inputs-from", {"list.txt", {}}},
        {"--null", {"", {"--inputs-from", "list.txt"}}},
        {"--shard", {"1/2", {}}},
        {"--shard-from-env", {"", {}}},
        {"--shards", {"4", {"--shard-from-env"}}},
        {"--skip-existing", {"", {}}},
        {"--report", {"report.json", {}}},
        {"--summary-json", {"", {}}},
        {"--preset", {"Strong", {}}},
        {"--luminance", {number(item.minLuminance), {}}},
        {"--chrominance", {number(item.maxChrominance), {}}},
        {"--threshold", {number(item.threshold), {}}},
        {"--sharpen", {"0.5", {}}},
        {"--unsharp", {"2,0.3", {}}},
        {"--protect-mask", {"mask.png", {}}},
        {"--protect", {"0.5", {"--protect-mask", "mask.png"}}},
        {"--format", {"tif", {}}},
        {"--passes", {"2", {}}},
        {"--depth", {"16", {}}},
        {"--quality", {"80", {"--format", "jpg"}}},
        {"--strict", {"", {}}},
        {"--max-memory", {"8G", {}}},
        {"--quiet", {"", {}}},
        {"--verbose", {"", {}}},
        {"--help", {"", {}}},
    };
}

// Takes the words by value because it extends them: an input name goes in front, and a batch gets
// a destination if it has none. No program or command name is put in, so the vector starts with
// "in.png".
int parse(Mode mode, std::vector<std::string> words, Options& o) {
    words.insert(words.begin(), "in.png");
    // Only the bare word counts. "--dest=d" therefore gets "--dest out" added behind it, and the
    // test expects the parser to accept the pair.
    if (mode == Mode::Batch && words.end() == std::find(words.begin(), words.end(), "--dest"))
        words.insert(words.end(), {"--dest", "out"});
    // The pointers lead into the strings of words, so words must not change once this is filled.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return parseDenoiseOptions(mode, int(argv.size()), argv.data(), o);
}

}  // namespace

TEST(OptionTable, EveryEntryIsAcceptedUnderEachName) {
    const std::map<std::string, Sample> sample = samples();
    for (const OptionSpec& entry : denoiseOptionTable()) {
        const auto it = sample.find(entry.longName);
        ASSERT_NE(it, sample.end()) << "no sample value for " << entry.longName;
        // An empty sample value means a switch; this catches a row that disagrees with the table
        // on that.
        ASSERT_EQ(entry.takesValue(), !it->second.value.empty()) << entry.longName;
        for (Mode mode : {Mode::Denoise, Mode::Batch}) {
            if (!entry.takenBy(mode))
                continue;
            std::vector<std::string> names = {entry.longName};
            if (!entry.shortName.empty())
                names.push_back(entry.shortName);
            for (const std::string& name : names) {
                // Each spelling is a full list of words. For --passes they are {"--passes", "2"}
                // and {"--passes=2"}; a short name gets only the first form, and a switch is just
                // its name.
                std::vector<std::vector<std::string>> spellings = {{name}};
                if (entry.takesValue()) {
                    spellings[0].push_back(it->second.value);
                    if (name.rfind("--", 0) == 0)
                        spellings.push_back({name + "=" + it->second.value});
                }
                for (std::vector<std::string> words : spellings) {
                    // Companions go last, so a value stays directly behind its option.
                    words.insert(words.end(), it->second.needs.begin(), it->second.needs.end());
                    Options o;
                    EXPECT_EQ(parse(mode, words, o), 0)
                        << modeName(mode) << " " << testing::PrintToString(words);
                }
            }
        }
    }
}

TEST(OptionTable, EveryEntryIsExplainedInTheHelpOfItsCommands) {
    for (Mode mode : {Mode::Denoise, Mode::Batch}) {
        const std::string help = denoiseUsageText(mode);
        for (const OptionSpec& entry : denoiseOptionTable()) {
            const bool shown =
                help.find(entry.longName) != std::string::npos &&
                (entry.shortName.empty() ||
                 help.find(entry.shortName + ", " + entry.longName) != std::string::npos);
            // Equality works both ways: an option the command takes must be in its help, and one
            // it does not take must be absent.
            EXPECT_EQ(shown, entry.takenBy(mode)) << modeName(mode) << " " << entry.longName;
            if (entry.help && entry.takenBy(mode) && entry.takesValue()) {
                EXPECT_NE(help.find(entry.longName + " " + entry.valueName), std::string::npos)
                    << entry.longName;
            }
        }
    }
}

TEST(OptionTable, ValuesAreRefusedByTheTablesRanges) {
    // The range in each message is the one the help states.
    const DenoisePresetItem item = factoryPresetItem(kDefaultPresetIndex);
    // Each case goes just past a limit, such as 101 for a quality of at most 100, and is paired
    // with the help text that states that limit.
    const struct {
        std::vector<std::string> words;
        const char* helpSays;
    } cases[] = {
        {{"--luminance", number(item.maxLuminance + 1)}, "within the preset's range"},
        {{"--sharpen", "4.5"}, "(0 to 4)"},
        {{"--unsharp", "51,0.3"}, "R (0 to 50)"},
        {{"--unsharp", "2,3.5"}, "I (0 to 3)"},
        {{"--passes", "3"}, "--passes 1|2"},
        {{"--quality", "101"}, "1-100 for JPEG"},
        {{"--protect-mask", "m.png", "--protect", "1.5"}, "0 to 1 (default 0.8)"},
    };
    const std::string help = denoiseUsageText(Mode::Denoise);
    for (const auto& c : cases) {
        Options o;
        EXPECT_EQ(parse(Mode::Denoise, c.words, o), 2) << testing::PrintToString(c.words);
        EXPECT_NE(help.find(c.helpSays), std::string::npos) << c.helpSays;
    }
}
