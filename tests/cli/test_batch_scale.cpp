// velmora-cli batch spread over several processes: shards, input lists,
// resuming with --skip-existing, the JSON-lines report and signals.
#include "BatchPlan.h"
#include "BatchReport.h"
#include "ImageCodec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The newline is dropped from each line. A last line without one still counts, and empty text
// gives an empty list, so a report not yet written counts as zero lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The value of a string field of one report line ("" when absent or null).
std::string field(const std::string& line, const std::string& name) {
    // The key includes the opening quote of the value, so "output":null does not match and falls
    // through to the empty result.
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    // The value ends at the next quote and escapes are not undone, which suits the plain paths and
    // status words read here.
    return line.substr(start, line.find('"', start) - start);
}

// A report line as the writer promises it: one object, the fields in order.
bool wellFormed(const std::string& line) {
    // Commas are part of the keys, so a field that does not directly follow a comma is not found;
    // the first one has none before it.
    static const char* keys[] = {"\"input\":",  ",\"output\":", ",\"status\":",  ",\"reason\":",
                                 ",\"width\":", ",\"height\":", ",\"seconds\":", ",\"preset\":{"};
    size_t at = 0;
    // The closing pair ends the preset object and then the record itself. The line must come
    // without its newline.
    if (line.rfind("{", 0) != 0 || line.size() < 2 || line.substr(line.size() - 2) != "}}")
        return false;
    for (const char* k : keys) {
        // The search resumes at the previous match, so a field that appears only earlier in the
        // line is not found and the order is enforced.
        at = line.find(k, at);
        if (at == std::string::npos)
            return false;
    }
    return true;
}

// A running velmora-cli with its standard streams in files of the test folder.
class Child {
public:
    // Starts the program at once and returns while it runs. The tag keeps the captures of children
    // running side by side apart. Without one, children in the same folder share file names, and
    // starting the next truncates them, so out() and err() must be read before that.
    Child(const fs::path& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, const fs::path& stdinFile = {},
          const std::string& tag = "")
        : m_out(dir / (".stdout" + tag)), m_err(dir / (".stderr" + tag)) {
        std::vector<std::string> all{VELMORA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The caller's variables go in front of the inherited ones. glibc's getenv returns the
        // first match, so OMP_NUM_THREADS=1 given here wins over a value from the test's own
        // environment.
        std::vector<std::string> envStrings = env;
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        // The pointers are taken only once envStrings is complete, because growing that vector
        // would move the strings they point into.
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Without a file the child inherits the standard input of the test.
        if (!stdinFile.empty())
            posix_spawn_file_actions_addopen(&fa, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Added last so that the redirections are opened first; from here on the child's relative
        // paths start at the test folder.
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        // After a failed start the pid is not to be relied on. Setting it to -1 turns signal()
        // into a no-op and makes wait() return at once.
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    void signal(int sig) {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }
    // Exit status, or -signal when killed.
    int wait() {
        // -1000 lies outside both the exit statuses, 0 to 255, and the negated signal numbers, so
        // a child that never started or was already collected cannot pass for either.
        if (m_pid <= 0)
            return -1000;
        int st = 0;
        waitpid(m_pid, &st, 0);
        // Forgetting the pid keeps the destructor from signalling a process that no longer belongs
        // to this object.
        m_pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }
    // A test that stops early at an ASSERT still ends its child here: it is killed and then
    // reaped. After an explicit wait() both calls do nothing.
    ~Child() {
        signal(SIGKILL);
        wait();
    }

private:
    fs::path m_out, m_err;
    pid_t m_pid = -1;
};

// Every test works in a folder of its own. Child objects local to a test body are destroyed before
// TearDown runs, so no child is still writing when the folder is removed.
class BatchScaleTest : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The pid is part of the name so that two runs of the same test at once do not delete each
        // other's files.
        dir = fs::temp_directory_path() /
              (std::string("velmora-batch-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes an opaque PNG of mid grey with uniform noise, colour values from 108 to 148. The same
    // seed gives the same pixels. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    void writePicture(const std::string& name, int w, int h, uint32_t seed) {
        RgbaImage img;
        img.width = w;
        img.height = h;
        img.pixels.resize(size_t(w) * h * 4);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> noise(-20, 20);
        for (size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = i % 4 == 3 ? 255 : uint8_t(std::clamp(128 + noise(rng), 0, 255));
        // The name may contain folders, such as in/x/p0.png, which have to exist before the
        // encoder opens the file.
        fs::create_directories((dir / name).parent_path());
        std::string error;
        ASSERT_TRUE(encodeImageFile(img, (dir / name).string(), ImageFileType::PNG, "", error))
            << error;
    }
    // Ten small photos, two of which share a file name in different folders.
    std::vector<std::string> tenFiles() {
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i)
            names.push_back("in/p" + std::to_string(i) + ".png");
        // Together with in/p0.png these two compete for the output name p0.png, which is why "p0
        // 1.png" and "p0 2.png" stand in kTenOutputs.
        names.push_back("in/x/p0.png");
        names.push_back("in/y/p0.png");
        for (size_t i = 0; i < names.size(); ++i)
            writePicture(names[i], 40, 32, uint32_t(i + 1));
        return names;
    }
    // A folder that was never created counts as empty, since the directory iterator would throw on
    // it. Names starting with a dot are left out, and the rest are sorted for comparison.
    std::vector<std::string> outputs(const std::string& folder) {
        std::vector<std::string> names;
        if (!fs::exists(dir / folder))
            return names;
        for (const auto& e : fs::directory_iterator(dir / folder))
            if (e.path().filename().string()[0] != '.')
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The first list is taken by value and extended, so a caller can reuse its own list for
    // several command lines.
    static std::vector<std::string> with(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// In the byte order used by outputs(): a space sorts before a dot, so "p0 1.png" comes ahead of
// "p0.png".
const std::vector<std::string> kTenOutputs = {"p0 1.png", "p0 2.png", "p0.png", "p1.png", "p2.png",
                                              "p3.png",   "p4.png",   "p5.png", "p6.png", "p7.png"};

TEST(BatchPlan, ShardsCoverEveryFileOnceWhateverTheOrder) {
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i)
        files.push_back("/photos/img" + std::to_string(i) + ".jpg");
    std::vector<std::string> shuffled = files;
    // A fixed generator seed gives the same shuffle on every run with a given standard library.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    shuffled.push_back("/photos/./img3.jpg");  // a second spelling of one file
    const std::vector<std::string> a = sortedUnique(files), b = sortedUnique(shuffled);
    // The shuffled list has eleven entries, so equality requires sortedUnique to fold the two
    // spellings of img3.jpg into one.
    ASSERT_EQ(a, b);
    // A multiset keeps repeats: a file handed to two shards would appear twice and break the
    // comparison at the end, where a set would hide it.
    std::multiset<std::string> covered;
    for (unsigned k = 1; k <= 3; ++k) {
        const std::vector<size_t> positions = shardPositions(a.size(), ShardSpec{k, 3});
        // Ten files over three shards have to split evenly, which allows only 3 or 4 in each.
        EXPECT_GE(positions.size(), 3u);
        EXPECT_LE(positions.size(), 4u);
        for (size_t p : positions)
            covered.insert(a[p]);
    }
    EXPECT_EQ(covered, std::multiset<std::string>(files.begin(), files.end()));
}

TEST(BatchPlan, ShardSpellingsAndSchedulerEnvironments) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Shards count from 1, so 0/3 and 4/3 are out of range while 3/3 is the last valid one. The
    // other refused texts have a zero count, a missing part, a sign, letters or something left
    // over at the end.
    for (const Case& c : std::vector<Case>{{"1/1", true},
                                           {"3/3", true},
                                           {"2/5", true},
                                           {"0/3", false},
                                           {"4/3", false},
                                           {"1/0", false},
                                           {"1", false},
                                           {"a/b", false},
                                           {"-1/3", false},
                                           {"1/3/", false},
                                           {"", false}}) {
        ShardSpec s;
        std::string error;
        EXPECT_EQ(parseShard(c.text, s, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("K/N"), std::string::npos) << error;
        }
    }

    // Static storage lets the lambda below use the map without a capture. The pointers it hands
    // out stay valid until the next case replaces the map.
    static std::map<std::string, std::string> env;
    auto get = [](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    struct EnvCase {
        std::map<std::string, std::string> vars;
        // The shard count supplied from outside the environment; the JOB_COMPLETION_INDEX cases
        // need it because that variable carries only an index.
        std::optional<unsigned> shards;
        bool ok;
        unsigned k, n;
    };
    // For the array variables the shard is (ID - MIN) / STEP + 1, so ID 6 with MIN 2 and STEP 2 is
    // shard 3 of 3. Without MIN, ID 3 of 4 is shard 4, and ID 4 would be a fifth and is refused.
    // The completion index counts from 0: 4 of 5 is shard 5, and 5 is out of range.
    const std::vector<EnvCase> cases = {
        {{{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_MIN", "0"}},
         {},
         true,
         1,
         4},
        {{{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_COUNT", "4"},
          {"SLURM_ARRAY_TASK_MIN", "1"}},
         {},
         true,
         4,
         4},
        {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, true, 4, 4},
        {{{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, false, 0, 0},
        {{{"SLURM_ARRAY_TASK_ID", "6"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_MIN", "2"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         {},
         true,
         3,
         3},
        {{{"SLURM_ARRAY_TASK_ID", "1"}}, {}, false, 0, 0},
        {{{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, false, 0, 0},
        {{{"JOB_COMPLETION_INDEX", "0"}}, 5u, true, 1, 5},
        {{{"JOB_COMPLETION_INDEX", "4"}}, 5u, true, 5, 5},
        {{{"JOB_COMPLETION_INDEX", "5"}}, 5u, false, 0, 0},
        {{{"JOB_COMPLETION_INDEX", "0"}}, {}, false, 0, 0},
        {{}, 5u, false, 0, 0},
    };
    for (const EnvCase& c : cases) {
        // The whole map is replaced, so no variable of one case is seen by the next.
        env = c.vars;
        ShardSpec s;
        std::string source, error;
        const bool ok = shardFromEnvironment(get, c.shards, s, source, error);
        EXPECT_EQ(ok, c.ok) << (c.vars.empty() ? "no variables" : c.vars.begin()->first) << " "
                            << error;
        if (ok) {
            EXPECT_EQ(s.index, c.k);
            EXPECT_EQ(s.count, c.n);
            EXPECT_FALSE(source.empty());
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Index 2 is the second a.png and would become "a 1.png", but index 1 owns that name, so it moves
// on to "a 2.png" and index 4 gets "a 3.png". This needs the full list at construction, before any
// single name is asked for.
TEST(BatchPlan, StableNamesNumberSharedBaseNamesInListOrder) {
    const StableOutputNames names({"/o/a.png", "/o/a 1.png", "/o/a.png", "/o/b.png", "/o/a.png"});
    EXPECT_EQ(names.nameFor(0), "/o/a.png");
    EXPECT_EQ(names.nameFor(1), "/o/a 1.png");
    EXPECT_EQ(names.nameFor(2), "/o/a 2.png") << "a name some input has as its own is passed over";
    EXPECT_EQ(names.nameFor(3), "/o/b.png");
    EXPECT_EQ(names.nameFor(4), "/o/a 3.png");
}

TEST(BatchReport, LinesAreJsonWithEscapedStrings) {
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // Control characters are written as a backslash, u and four hex digits, so a record cannot be
    // broken over two lines by a newline inside a file name.
    EXPECT_EQ(jsonString("tab\tnew\n"), "\"tab\\u0009new\\u000a\"");
    EXPECT_EQ(jsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"") << "UTF-8 kept";
    EXPECT_EQ(jsonString("bad\xff"), "\"bad\\u00ff\"") << "a byte that is not UTF-8";
    EXPECT_EQ(jsonString("cut\xc3"), "\"cut\\u00c3\"") << "a sequence cut short";
    BatchRecord r;
    r.input = "in/a.jpg";
    r.status = "failed";
    r.reason = "interrupted";
    r.presetNumber = 2;
    r.presetName = "Moderate";
    const std::string line = jsonLine(r);
    // jsonLine ends with a newline, which wellFormed does not accept, so it is cut off here and
    // checked separately.
    EXPECT_TRUE(wellFormed(line.substr(0, line.size() - 1))) << line;
    EXPECT_EQ(line.back(), '\n');
    // No output was set on this record, and the field must then be null, not an empty string.
    EXPECT_NE(line.find("\"output\":null"), std::string::npos) << line;
}

// Three processes work at once in one folder and share both the destination and the report. Ten
// outputs and ten whole lines together show that no file was done twice or left out and that no
// report line was lost or torn.
TEST_F(BatchScaleTest, ThreeShardsWriteEveryFileOnceIntoOneReport) {
    const std::vector<std::string> files = tenFiles();
    std::vector<std::string> shuffled = files;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::vector<std::unique_ptr<Child>> shards;
    for (int k = 1; k <= 3; ++k) {
        // Each shard is given the list in its own order: the split must not care.
        std::vector<std::string> list = k == 2 ? shuffled : files;
        // Held by pointer because a Child must not be copied: the destructor of a copy would kill
        // the process that the original still watches.
        shards.push_back(std::make_unique<Child>(
            dir,
            with({"batch", "--shard", std::to_string(k) + "/3", "--dest", "out", "-q",
                  "--skip-existing", "--report", "report.jsonl"},
                 list),
            std::vector<std::string>{"OMP_NUM_THREADS=1"}, fs::path(), std::to_string(k)));
    }
    // Waiting starts only after all three have been launched, so the shards really overlap.
    for (auto& s : shards)
        EXPECT_EQ(s->wait(), 0) << s->err();
    EXPECT_EQ(outputs("out"), kTenOutputs);
    const std::vector<std::string> report = lines(readFile(dir / "report.jsonl"));
    ASSERT_EQ(report.size(), 10u);
    std::set<std::string> inputs;
    for (const std::string& line : report) {
        EXPECT_TRUE(wellFormed(line)) << line;
        EXPECT_EQ(field(line, "status"), "ok") << line;
        inputs.insert(field(line, "input"));
    }
    // Ten lines with ten different inputs means that none was reported twice.
    EXPECT_EQ(inputs.size(), 10u);
}

TEST_F(BatchScaleTest, SkipExistingRedoesOnlyWhatIsMissing) {
    const std::vector<std::string> files = tenFiles();
    const std::vector<std::string> args = with(
        {"batch", "--dest", "out", "-q", "--skip-existing", "--report", "report.jsonl"}, files);
    // A run killed at some point of its work...
    {
        Child first(dir, args, {"OMP_NUM_THREADS=1"});
        // Polls for up to 10 seconds, 2000 times 5 ms, until four files are reported. The exact
        // moment of the kill does not matter, since the checks below hold for any amount of
        // finished work.
        for (int i = 0; i < 2000 && lines(readFile(dir / "report.jsonl")).size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        first.signal(SIGKILL);
        first.wait();
    }
    // The same command again has to finish the list and arrive at the same ten names, whatever the
    // killed run left in the folder.
    Child restarted(dir, args);
    ASSERT_EQ(restarted.wait(), 0) << restarted.err();
    const std::vector<std::string> all = outputs("out");
    ASSERT_EQ(all, kTenOutputs) << "exactly ten outputs, none a second copy";
    // Four done, six missing: only the six are denoised.
    for (size_t i = 4; i < all.size(); ++i)
        fs::remove(dir / "out" / all[i]);
    // The old report is removed, so the lines counted below come from the next run alone.
    fs::remove(dir / "report.jsonl");
    Child again(dir, with(args, {"--summary-json"}));
    ASSERT_EQ(again.wait(), 0) << again.err();
    EXPECT_EQ(outputs("out"), kTenOutputs) << "exactly ten outputs, none a second copy";
    EXPECT_NE(again.out().find("\"total\":10,\"ok\":6,\"skipped\":4,\"failed\":0"),
              std::string::npos)
        << again.out();
    size_t skipped = 0;
    // Each comparison adds 1 or 0, which counts the four outputs kept from the sorted list.
    for (const std::string& line : lines(readFile(dir / "report.jsonl")))
        skipped += field(line, "status") == "skipped";
    EXPECT_EQ(skipped, 4u);

    // Without the option the batch numbers around what is there, as always.
    Child plain(dir, {"batch", "--dest", "out", "-q", files[1]});
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    // files[1] is in/p1.png, and p1.png already exists, so the result takes a new name and becomes
    // the eleventh file instead of replacing it.
    EXPECT_EQ(outputs("out").size(), 11u);
}

TEST_F(BatchScaleTest, TermSignalMidFileLeavesNoOutputAndReportsInterrupted) {
    writePicture("in/a.png", 40, 32, 1);
    writePicture("in/b.png", 1600, 1600, 2);  // long enough to be caught mid-run
    writePicture("in/c.png", 40, 32, 3);
    Child batch(dir,
                {"batch", "in/a.png", "in/b.png", "in/c.png", "--dest", "out", "--report",
                 "report.jsonl", "-q"},
                {"OMP_NUM_THREADS=1"});
    // The first report line means a.png is finished, so the signal is sent while the large b.png
    // is next in turn or being worked on. The wait gives up after 20 seconds.
    for (int i = 0; i < 4000 && lines(readFile(dir / "report.jsonl")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    batch.signal(SIGTERM);
    // Exit status 1, not a negative value, shows that the program ended by itself after the signal
    // and was not killed by it.
    EXPECT_EQ(batch.wait(), 1) << batch.err();
    EXPECT_NE(batch.err().find("interrupted"), std::string::npos) << batch.err();
    EXPECT_EQ(outputs("out"), std::vector<std::string>{"a.png"})
        << "nothing half-written, no temporary";
    const std::vector<std::string> report = lines(readFile(dir / "report.jsonl"));
    // a.png and b.png each have a line. c.png was not begun and has none, so a later run can tell
    // it apart from a failure.
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(field(report[0], "status"), "ok");
    EXPECT_EQ(field(report[1], "input"), "in/b.png");
    EXPECT_EQ(field(report[1], "status"), "failed");
    EXPECT_EQ(field(report[1], "reason"), "interrupted");
}

TEST_F(BatchScaleTest, InputListsFromStandardInputAndFiles) {
    writePicture("in/a.png", 40, 32, 1);
    writePicture("in/b c.png", 40, 32, 2);  // a space: one path a line
    {
        std::ofstream list(dir / "list.txt");
        // One list mixes a CRLF ending, an empty line and a name with a space; exactly two paths
        // must come out of it.
        list << "in/a.png\r\n\nin/b c.png\n";
    }
    {
        std::ofstream nul(dir / "list0", std::ios::binary);
        // The length is given because the literal contains null bytes: 8 + 1 for the first path
        // and 10 + 1 for the second make 20. Without it the string would end at the first null.
        nul << std::string("in/a.png\0in/b c.png\0", 20);
    }
    Child fromFile(dir, {"batch", "--inputs-from", "list.txt", "--dest", "one", "-q"});
    EXPECT_EQ(fromFile.wait(), 0) << fromFile.err();
    EXPECT_EQ(outputs("one"), (std::vector<std::string>{"a.png", "b c.png"}));
    // The dash takes the list from standard input, which Child connects to list0, and -0 splits it
    // at null bytes.
    Child nulSeparated(dir, {"batch", "--inputs-from", "-", "-0", "--dest", "two", "-q"}, {},
                       dir / "list0");
    EXPECT_EQ(nulSeparated.wait(), 0) << nulSeparated.err();
    EXPECT_EQ(outputs("two"), (std::vector<std::string>{"a.png", "b c.png"}));
    Child missing(dir, {"batch", "--inputs-from", "nope.txt", "--dest", "three"});
    // A list that cannot be read is a failure at run time and exits with 1, while the wrong
    // options below exit with 2.
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_NE(missing.err().find("nope.txt"), std::string::npos) << missing.err();
    Child bad(dir, {"batch", "in/a.png", "--dest", "d", "--shard", "4/3"});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.err().find("K/N"), std::string::npos) << bad.err();
    // Child passes on the test's environment, so this case depends on no scheduler variable being
    // set where the tests run.
    Child noEnv(dir, {"batch", "in/a.png", "--dest", "d", "--shard-from-env"});
    EXPECT_EQ(noEnv.wait(), 2);
    // Completion index 1 of 2 is the second shard, and in sorted order that is "b c.png" alone.
    // The line naming the environment must reach stderr even with -q.
    Child kube(dir,
               {"batch", "in/a.png", "in/b c.png", "--dest", "k", "-q", "--shard-from-env",
                "--shards", "2"},
               {"JOB_COMPLETION_INDEX=1"});
    EXPECT_EQ(kube.wait(), 0) << kube.err();
    EXPECT_NE(kube.err().find("Kubernetes"), std::string::npos) << kube.err();
    EXPECT_EQ(outputs("k"), std::vector<std::string>{"b c.png"});
}

// The list arrives through standard input, so its size is not bound by the limit on command-line
// length. A missing file must not stop the batch: all 100000 names are tried, counted in the
// summary and given a report line, and the exit status is 1.
TEST_F(BatchScaleTest, AHundredThousandMissingNamesAreEachReportedAsFailed) {
    constexpr int kNames = 100000;
    {
        std::ofstream list(dir / "names.txt");
        for (int i = 0; i < kNames; ++i)
            list << "missing/photo" << i << ".jpg\n";
    }
    Child batch(dir,
                {"batch", "--inputs-from", "-", "--dest", "out", "-q", "--report", "r.jsonl",
                 "--summary-json"},
                {}, dir / "names.txt");
    EXPECT_EQ(batch.wait(), 1);
    EXPECT_NE(batch.out().find("\"total\":100000,\"ok\":0,\"skipped\":0,\"failed\":100000"),
              std::string::npos)
        << batch.out();
    const std::vector<std::string> report = lines(readFile(dir / "r.jsonl"));
    // The number of lines is compared with the number of names, so a dropped or repeated record
    // shows up even though only the last line is looked into.
    ASSERT_EQ(report.size(), size_t(kNames));
    EXPECT_EQ(field(report.back(), "status"), "failed");
}

}  // namespace
