#pragma once
// The machine-readable record of a batch: one JSON object a line per input.
//
// Rules:
// - Each line is built whole in memory and written with one write() on a file
//   opened with O_APPEND, under an exclusive lock of the file; so several
//   processes (shards, on one machine or over a shared file system)
//   can append to one report and every line stays whole. A killed process
//   leaves its finished lines behind (they are in the file, not in a buffer).
// - Strings are JSON-escaped (paths are bytes: control characters and bytes
//   that are not UTF-8 come out as \u escapes of their byte value).
// - A report that cannot be opened is a usage-time failure; a line that cannot
//   be written is reported once on standard error and the batch goes on.

#include <string>

struct BatchRecord {
    std::string input;
    std::string output;  // empty when nothing was written
    std::string status;  // "ok", "skipped" or "failed"
    std::string reason;  // why skipped or failed
    int width = 0, height = 0;
    double seconds = 0;
    int presetNumber = 0;
    std::string presetName;
    float luminance = 0, chrominance = 0, threshold = 0;
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

// The record as one line of JSON, newline included.
std::string jsonLine(const BatchRecord& record);

class BatchReport {
public:
    BatchReport() = default;
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // Opens (creating) `path` for appending; false with a message.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return m_fd >= 0; }
    // Appends the record's line; false (with a message the first time) on failure.
    bool append(const BatchRecord& record);

private:
    int m_fd = -1;
    std::string m_path;
    bool m_warned = false;
};
