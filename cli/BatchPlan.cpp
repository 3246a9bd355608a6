/*
 * Works out which inputs one batch process takes and what their outputs are called, with no
 * exchange between processes. A shard comes from a K/N text or from a scheduler's environment; the
 * input list is read, sorted and de-duplicated, and the shard picks positions in it by stride.
 * Output names are indexed by those same positions. Every process therefore has to build the same
 * full sorted list before taking its share, or shards could overlap or disagree on names.
 */
#include "BatchPlan.h"
#include "FileNaming.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Takes the whole text or fails: from_chars skips no spaces and accepts no sign for an unsigned
// type, so " 3", "+3" and "-1" fail, an overflow sets ec, and "12x" fails because ptr stops before
// end.
bool parseUnsigned(const std::string& text, unsigned long& out) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// False has two meanings: an unset variable leaves `error` alone, a malformed one fills it. The
// caller must clear `error` beforehand and look at it afterwards to tell them apart.
bool readEnvNumber(const char* (*getenv)(const char*), const char* name, unsigned long& out,
                   std::string& error) {
    const char* value = getenv(name);
    if (!value)
        return false;
    if (!parseUnsigned(value, out)) {
        error = std::string(name) + "='" + value + "' is not a whole number";
        return false;
    }
    return true;
}

}  // namespace

bool parseShard(const std::string& text, ShardSpec& out, std::string& error) {
    const size_t slash = text.find('/');
    unsigned long k = 0, n = 0;
    // Splitting at the first slash makes "3/8/2" fail, since "8/2" is not a number. The upper
    // limit on n also keeps the casts to unsigned lossless.
    if (slash == std::string::npos || !parseUnsigned(text.substr(0, slash), k) ||
        !parseUnsigned(text.substr(slash + 1), n) || n == 0 || n > 1'000'000 || k < 1 || k > n) {
        error = "--shard '" + text + "' is not K/N with 1 <= K <= N";
        return false;
    }
    out = {unsigned(k), unsigned(n)};
    return true;
}

bool shardFromEnvironment(const char* (*getenv)(const char*), std::optional<unsigned> shards,
                          ShardSpec& out, std::string& source, std::string& error) {
    unsigned long id = 0, count = 0;
    error.clear();
    if (readEnvNumber(getenv, "SLURM_ARRAY_TASK_ID", id, error)) {
        if (!readEnvNumber(getenv, "SLURM_ARRAY_TASK_COUNT", count, error)) {
            if (error.empty())
                error = "SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not";
            return false;
        }
        unsigned long min = 0, step = 1;
        // An unset minimum or step keeps its default; only a malformed one ends the call.
        if (!readEnvNumber(getenv, "SLURM_ARRAY_TASK_MIN", min, error) && !error.empty())
            return false;
        if (!readEnvNumber(getenv, "SLURM_ARRAY_TASK_STEP", step, error) && !error.empty())
            return false;
        if (step == 0)
            step = 1;
        // The test id < min comes first because the unsigned subtraction would wrap, and step is
        // nonzero by now. A count of 0 fails here too, since no quotient is below it.
        if (id < min || (id - min) % step != 0 || (id - min) / step >= count) {
            error = "SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not one of the " +
                    std::to_string(count) + " tasks from " + std::to_string(min) + " in steps of " +
                    std::to_string(step);
            return false;
        }
        // With min 10, step 5 and count 4, task 20 gives (20 - 10) / 5 + 1 = 3, so shard 3 of 4.
        out = {unsigned((id - min) / step + 1), unsigned(count)};
        source = "Slurm array task " + std::to_string(id) + " of " + std::to_string(count);
        return true;
    }
    if (!error.empty())
        return false;
    if (readEnvNumber(getenv, "JOB_COMPLETION_INDEX", id, error)) {
        if (!shards) {
            error = "JOB_COMPLETION_INDEX is set: give the number of shards with --shards N";
            return false;
        }
        // This also turns away --shards 0, as no index is below it.
        if (id >= *shards) {
            error = "JOB_COMPLETION_INDEX " + std::to_string(id) + " is not below --shards " +
                    std::to_string(*shards);
            return false;
        }
        out = {unsigned(id + 1), *shards};
        source =
            "Kubernetes completion index " + std::to_string(id) + " of " + std::to_string(*shards);
        return true;
    }
    if (error.empty())
        error = "--shard-from-env: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX is set";
    return false;
}

bool readInputList(const std::string& file, bool nulSeparated, std::vector<std::string>& out,
                   std::string& error) {
    const bool fromStdin = file == "-";
    FILE* in = fromStdin ? stdin : std::fopen(file.c_str(), "rb");
    if (!in) {
        error = "cannot read the input list " + file + ": " + std::strerror(errno);
        return false;
    }
    // getc's values are unsigned chars.
    const int separator = static_cast<unsigned char>(nulSeparated ? '\0' : '\n');
    std::string item;
    auto flush = [&] {
        // Dropped before the empty test, so that a blank line ending in "\r\n" is skipped too.
        if (!nulSeparated && !item.empty() && item.back() == '\r')
            item.pop_back();
        if (!item.empty())
            out.push_back(item);
        item.clear();
    };
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == separator)
            flush();
        else
            item.push_back(char(c));
    }
    // The last item may have no separator after it.
    flush();
    // Read before fclose, after which the stream may no longer be used. Items read before a
    // failure stay in `out`.
    const bool failed = std::ferror(in);
    if (!fromStdin)
        std::fclose(in);
    if (failed) {
        error = "cannot read the input list " + file;
        return false;
    }
    return true;
}

// Works on the text of the path, so the file need not exist and symbolic links are not resolved.
// If no absolute path can be made, the path as given is normalized instead.
std::string inputKey(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    return absolute.lexically_normal().string();
}

std::vector<std::string> sortedUnique(const std::vector<std::string>& inputs) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(inputs.size());
    for (const std::string& p : inputs)
        keyed.emplace_back(inputKey(p), p);
    // Stability keeps equal keys in input order, and unique keeps the first of each run: "b.jpg",
    // "./a.jpg", "a.jpg" becomes "./a.jpg", "b.jpg".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (auto& k : keyed)
        sorted.push_back(std::move(k.second));
    return sorted;
}

std::vector<size_t> shardPositions(size_t total, const ShardSpec& shard) {
    std::vector<size_t> positions;
    // Needs index >= 1, or the unsigned subtraction wraps. Shard 2 of 3 over 8 files takes
    // positions 1, 4 and 7; a shard past the end of a short list gets none.
    for (size_t p = shard.index - 1; p < total; p += shard.count)
        positions.push_back(p);
    return positions;
}

StableOutputNames::StableOutputNames(const std::vector<std::string>& baseNames) {
    // Numbering by the order of the sorted list, so every shard agrees; a
    // numbered name that is itself some input's base name is passed over.
    std::unordered_set<std::string> taken(baseNames.begin(), baseNames.end());
    std::map<std::string, unsigned long> seen;
    m_names.reserve(baseNames.size());
    for (const std::string& base : baseNames) {
        // The next number to try for this base; 0 means the base has not been seen yet.
        unsigned long& n = seen[base];
        if (n == 0) {
            m_names.push_back(base);
            n = 1;
            continue;
        }
        std::string name;
        // For "photo.jpg", "photo.jpg", "photo 1.jpg" the second input passes over "photo 1.jpg"
        // and gets "photo 2.jpg". Adding the result to `taken` keeps later bases from producing it
        // again.
        do
            name = numberedFilePath(base, n++);
        while (taken.count(name));
        taken.insert(name);
        m_names.push_back(name);
    }
}
