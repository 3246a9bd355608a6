#pragma once
// The options of `velmora-cli denoise` and `velmora-cli batch`.
//
// Rules:
// - Each option is declared once, in denoiseOptionTable(): its names, its value,
//   the commands that take it, its help text and how its value is read. The
//   parser and --help both read that table; ranges and defaults in the help come
//   from the preset and filter tables, the same ones the checks use.
// - "--name=value" carries its value inline, any other option takes the next word;
//   "--" ends the options, "-" is an input.
// - Parsing prints nothing but a usage error (two lines on standard error) and
//   returns 0 or the exit status 2.

#include "BatchPlan.h"
#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "PlanarImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Mode { Denoise, Batch };

const char* modeName(Mode m);

struct Options {
    std::vector<std::string> inputs;
    std::string output;  // denoise
    std::string dest;    // batch
    int preset = kDefaultPresetIndex;
    bool autoPreset = false;  // strengths from each picture's noise
    std::optional<float> luminance, chrominance, threshold;
    SharpenSettings sharpen;
    std::optional<ImageFileType> format;
    int passes = 1;
    std::optional<int> depth;    // bits per sample of PNG / TIFF output
    std::optional<int> quality;  // JPEG / WebP
    std::string protectMask;
    std::optional<float> protect;
    bool quiet = false, verbose = false, help = false;
    bool strict = false;     // a damaged source fails instead of a warning
    uint64_t maxMemory = 0;  // bytes a run may need; 0: defaultRunMemoryBound()
    // batch at scale
    std::vector<std::string> inputLists;
    bool nulSeparated = false;
    std::optional<ShardSpec> shard;
    bool shardFromEnv = false;
    std::optional<unsigned> shards;
    bool skipExisting = false;
    std::string report;
    bool summaryJson = false;

    EncodeOptions encodeOptions(const PlanarImage& source, ImageFileType type) const {
        return outputEncodeOptions(source.sourceBits, type, depth.value_or(0), quality.value_or(0));
    }
};

// The values read so far; the preset and the sharpening are resolved after the
// last option, since their checks depend on each other.
struct ParsedOptions {
    Options& options;
    std::string presetText;
    std::optional<std::string> sharpenText, unsharpText;
};

struct OptionSpec {
    enum Commands : unsigned { DenoiseOnly = 1, BatchOnly = 2, Both = 3 };
    std::string shortName;  // "-o", or empty
    std::string longName;   // "--output"
    std::string valueName;  // "OUTPUT"; empty for a switch
    Commands commands = Both;
    // The text beside the names in --help, lines separated by '\n'. Empty: the
    // option is explained in another one's text.
    std::string (*help)(Mode) = nullptr;
    // Reads the option as `typed` (either name); `value` is null when none was
    // given (always for a switch). Returns the usage error, empty when accepted.
    std::string (*read)(ParsedOptions&, const std::string& typed,
                        const std::string* value) = nullptr;

    bool takesValue() const { return !valueName.empty(); }
    bool isNamed(const std::string& word) const { return word == shortName || word == longName; }
    bool takenBy(Mode mode) const {
        return commands & (mode == Mode::Denoise ? DenoiseOnly : BatchOnly);
    }
};

const std::vector<OptionSpec>& denoiseOptionTable();

// 0 when the options are usable, else the exit status (2) after the usage error.
[[nodiscard]] int parseDenoiseOptions(Mode mode, int argc, char** argv, Options& o);

// What --help prints.
std::string denoiseUsageText(Mode mode);

// Options the output format cannot honour; empty when all fit.
std::string formatConflict(const Options& o, ImageFileType type);
