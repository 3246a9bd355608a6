#pragma once
// Which files one `velmora-cli batch` process takes, so that a collection can be
// spread over many processes and machines by the schedulers people already run
// (GNU parallel, Slurm job arrays, Kubernetes indexed Jobs).
//
// Rules:
// - The plan is a pure function of the input list and the options: the same
//   list gives the same split and the same output names on every machine, in
//   any order the list was given.
// - Sharding and resuming work on the sorted, de-duplicated list (paths
//   compared after making them absolute and lexically normal). Without them the
//   list is taken as given, duplicates included, as before.
// - Shard K of N takes the files at positions p with p mod N = K - 1, so shards
//   differ in size by one file at most and similar files (sorted together) are
//   spread over all shards.
// - Functions that can fail return false with a one-line message in `error`.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ShardSpec {
    unsigned index = 1;  // K, 1-based
    unsigned count = 1;  // N
};

// "K/N" with 1 <= K <= N.
[[nodiscard]] bool parseShard(const std::string& text, ShardSpec& out, std::string& error);

// The shard from a scheduler's environment: Slurm's SLURM_ARRAY_TASK_ID with
// SLURM_ARRAY_TASK_COUNT (task ids 0..N-1 or 1..N, read against
// SLURM_ARRAY_TASK_MIN), else Kubernetes' JOB_COMPLETION_INDEX (0-based) with
// `shards` (--shards N). `source` says which was used, for the log.
// `getenv` is a parameter so tests can give their own environment.
[[nodiscard]] bool shardFromEnvironment(const char* (*getenv)(const char*),
                                        std::optional<unsigned> shards, ShardSpec& out,
                                        std::string& source, std::string& error);

// Reads input paths from FILE ("-" for standard input): one a line (a trailing
// "\r" is dropped; empty lines are skipped), or NUL-separated with `nulSeparated`.
[[nodiscard]] bool readInputList(const std::string& file, bool nulSeparated,
                                 std::vector<std::string>& out, std::string& error);

// The key two spellings of one file share: absolute and lexically normal.
std::string inputKey(const std::string& path);

// Sorted by key, each key once (the first spelling kept).
std::vector<std::string> sortedUnique(const std::vector<std::string>& inputs);

// The positions of `sorted` that fall to `shard`.
std::vector<size_t> shardPositions(size_t total, const ShardSpec& shard);

// Output names that do not depend on what is already on disk, so a restarted
// or sharded run finds the outputs of the files it already did. Inputs that
// map to the same base name (a/photo.jpg, b/photo.jpg) take "photo.jpg",
// "photo 1.jpg", ... in the order of the sorted list.
class StableOutputNames {
public:
    // `baseNames[i]` is the batch naming rule's output for sorted input i.
    explicit StableOutputNames(const std::vector<std::string>& baseNames);
    const std::string& nameFor(size_t position) const { return m_names[position]; }

private:
    std::vector<std::string> m_names;
};
