// velmora-cli denoise / batch / presets: the application's full-image run and
// saver without a window.
#include "BatchPlan.h"
#include "BatchReport.h"
#include "DenoiseOptions.h"
#include "commands.h"

#include "AImageFilter.h"
#include "AutoPreset.h"
#include "DenoisePresetItem.h"
#include "FileNaming.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "PhaseClock.h"
#include "PictureBuffers.h"
#include "PlanarFullImageRun.h"
#include "PlanarImage.h"
#include "ProtectMask.h"
#include "RunMemory.h"
#include "bm3d.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A one-line progress bar on standard error, only when that is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : m_enabled(enabled) {}
    // Begins a new picture: the label is replaced and 0% is drawn at once, which also resets the
    // high-water mark that update() compares against. Without this reset, a second file in a batch
    // would show nothing until it passed the first file's last percentage.
    void start(const std::string& label) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_label = label;
        m_percent = -1;
        drawLocked(0);
    }
    void update(int percent) {
        // Comparing and drawing happen under one lock, so two concurrent reports cannot interleave
        // their output or move the bar backwards. A report equal to or below the last drawn
        // percentage is dropped, which also spares the terminal needless redraws.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (percent > m_percent)
            drawLocked(percent);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a drawn bar there is nothing to erase, so no escape codes reach a standard error
        // that is a file or a pipe. Call this before printing a message, or the text would be
        // appended to the bar's own line.
        if (!m_enabled || !m_drawn)
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }

private:
    // The caller must hold m_mutex. The percentage is recorded even when the bar is disabled, so
    // update() behaves the same either way.
    void drawLocked(int percent) {
        m_percent = percent;
        if (!m_enabled)
            return;
        constexpr int kWidth = 30;
        // Integer division rounds down: 45% gives 45 * 30 / 100 = 13 '#' and 17 '.', and the last
        // cell fills at 100%. The percentage must stay within 0..100, since the remainder below is
        // turned into an unsigned count.
        const int filled = percent * kWidth / 100;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        // The carriage return and the erase-to-end-of-line code redraw the bar in place, so a
        // shorter label leaves no remains of a longer one. There is no newline, hence the explicit
        // flush that follows.
        std::fprintf(stderr, "\r\033[K[%s] %3d%%%s%s", bar.c_str(), percent,
                     m_label.empty() ? "" : "  ", m_label.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

    const bool m_enabled;
    std::mutex m_mutex;
    std::string m_label;
    // Highest percentage drawn since start(); -1 lies below any real value, so a first update(0)
    // would still draw.
    int m_percent = -1;
    bool m_drawn = false;
};

// Set by SIGTERM, SIGINT or SIGHUP during a batch (a scheduler's time limit):
// the file being denoised is abandoned at the run's next progress report, a
// file being written is finished, and the batch ends after its report line.
volatile std::sig_atomic_t g_batchInterrupted = 0;

// Progress goes to the bar; the combined result is captured by denoiseFullImage.
// With --verbose the run's log goes to standard output, a whole line at a time.
class CliSink : public ResultSink {
public:
    CliSink(ProgressBar& bar, bool verbose) : m_bar(bar), m_verbose(verbose) {}
    void postProgress(int percent, DenoiseParameter* param) override {
        // The signal handler just sets a flag; the request reaches the engine here, on the thread
        // that reports progress. A report without a parameter record cannot carry the request, so
        // cancelling then waits for a later one that has it.
        if (g_batchInterrupted && param)
            param->cancelRequested.store(1, std::memory_order_relaxed);
        m_bar.update(percent);
    }
    void postResult(std::unique_ptr<ParameterObject>) override {}
    bool keepsResult(int32_t) const override { return false; }
    bool logs() const override { return m_verbose; }
    void logLine(const char* line) override {
        // The lock keeps the text, the newline and the flush of one line together when several
        // threads log. It is separate from the bar's mutex, so logging does not wait for a redraw.
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::cout << line << '\n' << std::flush;
    }

private:
    // Held by reference, so the bar has to outlive the sink.
    ProgressBar& m_bar;
    const bool m_verbose;
    std::mutex m_logMutex;
};

// Denoises one decoded picture with the options; false with a reason. With the
// Auto preset, `note` tells what was measured and chosen.
bool denoisePicture(const std::string& input, const SourcePicture& picture, const Options& o,
                    ProgressBar& bar, SourcePicture& result, std::string& error, std::string& note,
                    const ProtectWeights* protect = nullptr) {
    // Values are settled in three layers, each replacing the one before: the factory preset, then
    // the measured Auto preset, then the strengths given explicitly. With Auto and an explicit
    // luminance, for example, luminance comes from the option while chrominance and threshold stay
    // as measured.
    DenoisePresetItem item = factoryPresetItem(o.preset);
    if (o.autoPreset) {
        NoiseLevels noise;
        item = autoPresetItemFor(picture, &noise);
        // Composed before the explicit options are applied, so the text reports what Auto chose,
        // not the overridden values.
        note = "noise: " + noiseLevelsText(noise) + "; auto: " + strengthsText(item);
    }
    if (o.luminance)
        item.luminance = *o.luminance;
    if (o.chrominance)
        item.chrominance = *o.chrominance;
    if (o.threshold)
        item.threshold = *o.threshold;
    CliSink sink(bar, o.verbose);
    // Starts with the input's name and an empty message; a failed run leaves its reason here, and
    // it is copied to `error` below.
    RunFailure failure{input, {}, 0};
    const bool ok = denoiseForOutput(picture, item, o.sharpen, o.passes, &sink, result, &failure,
                                     protect, o.protect.value_or(kDefaultProtectAmount));
    // The bar is removed on success and failure alike, so the caller's next message starts on a
    // clean line.
    bar.clear();
    if (!ok) {
        // A failed or cancelled run hands back an empty picture, so partial pixels are neither
        // kept in memory nor written by mistake.
        result = SourcePicture{};
        error = failure.message;
    }
    return ok;
}

// Said once per run: which pictures lost their transparency, and how.
class AlphaNote {
public:
    void check(const Options& o, const char* mode, const PlanarImage& picture,
               const std::string& input, ImageFileType type) {
        // Returning early leaves m_said unset, so an opaque first file does not use up the note:
        // in a batch it appears at the first picture that really loses its transparency.
        if (m_said || o.quiet || !picture.hasAlpha || formatHoldsAlpha(type) ||
            type == ImageFileType::GIF)
            return;
        // The format name is a two-way choice: whatever reaches this point and is not JPEG is
        // printed as BMP. Another format without alpha would need its own name here.
        std::fprintf(stderr,
                     "velmora-cli %s: %s has transparency, which %s cannot hold: composited "
                     "onto white\n",
                     mode, input.c_str(), type == ImageFileType::JPEG ? "JPEG" : "BMP");
        m_said = true;
    }

private:
    bool m_said = false;
};

std::string extensionOf(const std::string& path) {
    // The path library keeps the leading dot, so "a/photo.jpg" gives ".jpg" and then "jpg". A name
    // without an extension gives an empty string, which is returned as it is because substr(1) on
    // it would throw.
    std::string ext = fs::path(path).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

void say(const Options& o, const std::string& line) {
    if (!o.quiet)
        std::printf("%s\n", line.c_str());
    // Flushes after each line, so a reader on a pipe sees a batch advance file by file instead of
    // in large blocks.
    std::fflush(stdout);
}

// Decodes one source; a damaged one is a warning, or with --strict a failure.
bool decodeSource(const std::string& input, const Options& o, const char* mode,
                  SourcePicture& picture, std::string& error) {
    // Memory is checked twice against the same bound. The first check is handed to the decoder,
    // which can turn a picture down before its pixels are allocated; the second runs on the
    // decoded planes together with the number of passes. A maxMemory of 0 means the default bound.
    DecodeNotes notes;
    DecodeOptions options;
    const uint64_t bound = o.maxMemory ? o.maxMemory : defaultRunMemoryBound();
    options.admit = admitRunsWithin(bound, "--max-memory");
    if (!decodeSourcePicture(input, picture, error, options, notes))
        return false;
    // The header gave the size only; the depth, the planes and the passes count too.
    if (!runFitsWithin(picture.planes, o.passes, bound, "--max-memory", error)) {
        error = "cannot denoise " + input + ": " + error;
        // Frees the decoded pixels at once, so a batch does not hold a rejected picture while it
        // moves on.
        picture = SourcePicture{};
        return false;
    }
    if (notes.otherPages > 0)
        std::fprintf(stderr,
                     "velmora-cli %s: warning: %s has %d more page%s; only the first is "
                     "denoised\n",
                     mode, input.c_str(), notes.otherPages, notes.otherPages == 1 ? "" : "s");
    if (!notes.damaged)
        return true;
    // With --strict the damage becomes an ordinary failure: `denoise` exits with 1, while `batch`
    // records the file as failed and goes on with the next one.
    if (o.strict) {
        error = input + " is damaged (" + notes.damage + ")";
        return false;
    }
    std::fprintf(stderr, "velmora-cli %s: warning: %s is damaged; the result may show artefacts\n",
                 mode, input.c_str());
    return true;
}

// Frees the pixels of pictures no longer needed, the run's idle buffers, and
// hands the heap's free memory back to the system: what the end of the process
// would do, done while the saved file is flushed.
void releasePictures(SourcePicture& source, SourcePicture& result) {
    for (SourcePicture* picture : {&source, &result}) {
        // Swapping with an empty temporary releases the storage itself; clear() would set the size
        // to 0 but keep the capacity allocated. The pictures' width, height and other fields stay
        // readable afterwards, their pixels do not.
        std::vector<uint8_t>().swap(picture->rgba.pixels);
        std::vector<float>().swap(picture->planes.samples);
    }
    picture_buffers::releaseIdle();
#ifdef __GLIBC__
    // Freed blocks may stay in glibc's heap; trimming returns the free memory to the system, so
    // the process shrinks while the disk is still busy.
    malloc_trim(0);
#endif
}

// Warnings are about something the user loses; they are shown even with --quiet.
void warnAll(const char* mode, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        std::fprintf(stderr, "velmora-cli %s: warning: %s\n", mode, w.c_str());
}

// Handles one picture in a fixed order: settle the output name and type, decode, check limits and
// mask, denoise, encode. The cheap checks come first, so a bad option or an unsuitable format is
// reported before the long denoising run. Returns 2 for contradictory arguments and 1 for a
// failure with a file or the run.
int runDenoise(const Options& o) {
    const std::string& input = o.inputs[0];
    ImageFileType type = ImageFileType::PNG;
    std::string output;
    auto usageError = [](const std::string& message) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", message.c_str());
        return 2;
    };
    if (!o.output.empty()) {
        output = o.output;
        ImageFileType named;
        // `named` is set only if the extension is known. It is read safely below because the two
        // checks that follow return unless there is a known extension or an explicit --format.
        const bool hasType = imageFileTypeForPath(output, named);
        const std::string ext = extensionOf(output);
        // Content that contradicts the name misleads every later reader of the file.
        if (!ext.empty() && !hasType)
            return usageError("no encoder writes \"" + ext + "\" files (" + output +
                              "); use one of " + writableExtensionsText());
        // "-o result" alone is refused since nothing tells the format, while "-o result --format
        // png" passes and is written under the name exactly as given.
        if (ext.empty() && !o.format)
            return usageError(output + " has no extension: add one of " + writableExtensionsText() +
                              " or give --format");
        // --format may repeat what the extension says but not differ from it: "-o a.png --format
        // jpg" stops here.
        if (o.format && hasType && *o.format != named)
            return usageError(std::string("--format ") + imageFileTypeExtension(*o.format) +
                              " contradicts the extension of " + output);
        type = o.format ? *o.format : named;
        // Compares the files rather than their spelling, and runs before decoding, so the source
        // cannot be replaced by its own result.
        if (isSameFile(output, input)) {
            std::fprintf(stderr, "velmora-cli denoise: refusing to overwrite the input file %s\n",
                         input.c_str());
            return 1;
        }
    } else {
        if (o.format)
            type = *o.format;
        output = denoisedFilePath(input, type);  // numbered when taken, at the moment it is written
    }
    // Has to wait until the type is final, because whether an encoding option applies depends on
    // the format chosen above.
    if (const std::string conflict = formatConflict(o, type); !conflict.empty())
        return usageError(conflict);

    // The bar needs a terminal on standard error; redirected output gets messages without control
    // codes.
    ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO));
    CliSink logSink(bar, o.verbose);
    PhaseClock clock(&logSink);
    SourcePicture source;
    std::string error;
    if (!decodeSource(input, o, "denoise", source, error)) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    clock.mark("decode");
    // A reference into `source`, not a copy. Its pixels are released during encoding, so after
    // that point only its plain fields may be used.
    const PlanarImage& picture = source.planes;  // its size and kind
    // Some formats limit the picture's size; testing it here fails after the decode instead of
    // after the whole denoise.
    if (!fitsOutputFormat(picture.width, picture.height, type, error)) {
        std::fprintf(stderr, "velmora-cli denoise: cannot write %s: %s\n", output.c_str(),
                     error.c_str());
        return 1;
    }
    // Stays null without a mask, and denoisePicture() then receives a null pointer, meaning no
    // protection.
    std::shared_ptr<const ProtectWeights> protect;
    if (!o.protectMask.empty()) {
        RgbaImage mask;
        if (!decodeImageFile(o.protectMask, mask, error)) {
            std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
            return 1;
        }
        protect = protectWeightsFromMask(mask, picture.width, picture.height, error);
        // Failure is told by the error text, not by the returned pointer, so `error` must still be
        // empty when the call is made.
        if (!error.empty()) {
            std::fprintf(stderr, "velmora-cli denoise: %s does not fit %s: %s\n",
                         o.protectMask.c_str(), input.c_str(), error.c_str());
            return 1;
        }
    }
    bar.start("");
    SourcePicture result;
    std::string note;
    clock.mark("mask and checks");
    if (!denoisePicture(input, source, o, bar, result, error, note, protect.get())) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    clock.mark("denoise");
    if (!note.empty())
        say(o, note);
    AlphaNote().check(o, "denoise", picture, input, type);
    EncodeOutcome written;
    // A name the user typed is replaced if it exists; a name derived from the input moves on to
    // the next free number, so an earlier result is kept.
    const ExistingTarget existing =
        o.output.empty() ? ExistingTarget::NextNumbered : ExistingTarget::Replace;
    EncodeOptions options = o.encodeOptions(picture, type);
    // The callback captures both pictures by reference, which is valid because they outlive the
    // encode call. It destroys their pixels, so nothing after the encoder's flush may read them.
    options.whileFlushing = [&source, &result] { releasePictures(source, result); };
    if (!encodeSourcePicture(result, output, type, input, existing, written, error, options)) {
        std::fprintf(stderr, "velmora-cli denoise: %s\n", error.c_str());
        return 1;
    }
    clock.mark("encode");
    warnAll("denoise", written.warnings);
    say(o, "wrote " + written.writtenPath);
    return 0;
}

void onBatchSignal(int) {
    // A handler may do very little safely; setting a sig_atomic_t flag is allowed, and the batch
    // loop and CliSink::postProgress() act on it later.
    g_batchInterrupted = 1;
}

void catchBatchSignals() {
    struct sigaction action {};
    action.sa_handler = onBatchSignal;
    sigemptyset(&action.sa_mask);
    // The handler stays installed after the first signal, so a second one merely sets the flag
    // again and does not cut off a file being written.
    action.sa_flags = SA_RESTART;  // writes in progress go on instead of failing with EINTR
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

bool prepareDestination(const std::string& dest) {
    std::error_code ec;
    // The error_code overloads keep file system errors from being thrown. If the test itself
    // fails, exists() returns false and the creation below reports the reason.
    if (!fs::exists(dest, ec)) {
        fs::create_directories(dest, ec);
        if (ec) {
            std::fprintf(stderr, "velmora-cli batch: cannot create %s: %s\n", dest.c_str(),
                         ec.message().c_str());
            return false;
        }
    } else if (!fs::is_directory(dest, ec)) {
        std::fprintf(stderr, "velmora-cli batch: %s is not a folder\n", dest.c_str());
        return false;
    }
    return true;
}

// The files this process takes, in order, with the names they are written under.
struct BatchWork {
    // When `outputs` is not empty it runs parallel to this list: outputs[i] is the name for
    // inputs[i].
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // empty: the naming rule at write time (numbered when taken)
};

// 0 with the work, else the exit status.
int planBatch(const Options& o, BatchWork& work) {
    // A copy, because the options are constant and the entries of the list files are appended
    // after the paths from the command line.
    std::vector<std::string> inputs = o.inputs;
    std::string error;
    for (const std::string& list : o.inputLists)
        if (!readInputList(list, o.nulSeparated, inputs, error)) {
            std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
            return 1;
        }
    const bool planned = o.shard || o.shardFromEnv || o.skipExisting;
    // Without sharding or --skip-existing the inputs keep their given order and any duplicates.
    // Either option needs the sorted, duplicate-free list below instead.
    if (!planned) {
        work.inputs = std::move(inputs);
        return 0;
    }
    // Several processes may each take a share of the same list. Sorting and removing duplicates
    // gives them identical positions whatever order the paths arrived in, so their shares fit
    // together.
    const std::vector<std::string> sorted = sortedUnique(inputs);
    ShardSpec shard;
    if (o.shard)
        shard = *o.shard;
    if (o.shardFromEnv) {
        std::string source;
        // The environment is passed in as a lookup function. A failure counts as a usage error and
        // exits with 2, unlike an unreadable list, which exits with 1.
        if (!shardFromEnvironment([](const char* name) -> const char* { return std::getenv(name); },
                                  o.shards, shard, source, error)) {
            std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
            return 2;
        }
        std::fprintf(stderr, "velmora-cli batch: shard %u of %u (from the %s)\n", shard.index,
                     shard.count, source.c_str());
    }
    std::optional<StableOutputNames> names;
    // Names are worked out from the whole sorted list before it is divided. If two inputs would
    // get the same name, a shard that saw only one of them could not know, and its name could
    // change with the shard count or between runs.
    if (o.skipExisting) {
        std::vector<std::string> bases;
        bases.reserve(sorted.size());
        for (const std::string& input : sorted) {
            ImageFileType type;
            bases.push_back(batchOutputPath(input, o.dest, o.format, type));
        }
        names.emplace(bases);
    }
    // `position` indexes the full list, not this shard's share, so the input and its name are
    // looked up with the same number. Renumbering the share from 0 would pair inputs with other
    // files' names.
    for (size_t position : shardPositions(sorted.size(), shard)) {
        work.inputs.push_back(sorted[position]);
        if (names)
            work.outputs.push_back(names->nameFor(position));
    }
    return 0;
}

// Filled in before the file is opened, so skipped and failed inputs also get a complete report
// row. A strength given as an option takes the place of the preset's value.
BatchRecord startRecord(const std::string& input, const Options& o) {
    const DenoisePresetItem item = factoryPresetItem(o.preset);
    BatchRecord r;
    r.input = input;
    r.presetNumber = presetNumber(o.preset);
    r.presetName = item.typeTitle;
    r.luminance = o.luminance.value_or(item.luminance);
    r.chrominance = o.chrominance.value_or(item.chrominance);
    r.threshold = o.threshold.value_or(item.threshold);
    return r;
}

// Where one input of a batch goes.
struct BatchTarget {
    std::string output;
    ImageFileType type;
    bool stableName;       // the name is this input's own (from the sorted list)
    std::string position;  // "file 3 of 10", on the progress bar
};

// Decodes, denoises and writes one input of a batch; false with the reason.
bool denoiseBatchFile(const std::string& input, const BatchTarget& target, const Options& o,
                      ProgressBar& bar, AlphaNote& alphaNote, BatchRecord& record,
                      EncodeOutcome& outcome, std::string& note, std::string& error) {
    SourcePicture source, result;
    bool ok = decodeSource(input, o, "batch", source, error);
    const PlanarImage& picture = source.planes;  // its size and kind
    // Recorded before `ok` is examined, so a picture that decoded but failed later still has its
    // size in the report.
    record.width = picture.width;
    record.height = picture.height;
    // Started after decoding, so the decoder's warnings are not printed into the bar. The caller
    // clears it, including on the early returns here.
    bar.start(target.position);
    if (ok && !fitsOutputFormat(picture.width, picture.height, target.type, error)) {
        error = "cannot write " + target.output + ": " + error;
        ok = false;
    }
    if (ok)
        ok = denoisePicture(input, source, o, bar, result, error, note);
    if (!ok) {
        // A cancelled run comes back as an ordinary failure. While the flag is set its message is
        // replaced, so the report shows the interruption as the reason.
        if (g_batchInterrupted)
            error = "interrupted";
        return false;
    }
    alphaNote.check(o, "batch", picture, input, target.type);
    // Depth and quality apply to the outputs whose format takes them.
    const EncodeOptions options = o.encodeOptions(picture, target.type);
    // A stable name is this input's own: taken means another process wrote it.
    return encodeSourcePicture(result, target.output, target.type, input,
                               target.stableName ? ExistingTarget::Keep
                                                 : ExistingTarget::NextNumbered,
                               outcome, error, options);
}

// The batch's closing lines (JSON summary, interruption, count, failures) and
// its exit status.
int finishBatch(const Options& o, size_t total, size_t written, size_t skipped,
                const std::vector<std::string>& failed, double seconds) {
    // The summary goes to standard output even with --quiet, and before the exit paths below, so
    // an interrupted or partly failed batch prints it too.
    if (o.summaryJson) {
        std::printf("{\"total\":%zu,\"ok\":%zu,\"skipped\":%zu,\"failed\":%zu,"
                    "\"interrupted\":%s,\"seconds\":%.3f}\n",
                    total, written, skipped, failed.size(), g_batchInterrupted ? "true" : "false",
                    seconds);
        std::fflush(stdout);
    }
    // An interruption decides the exit status, even if no file failed. With 3 written, 1 skipped
    // and 1 failed of 10, the line reads "after 5 of 10 files"; the abandoned file counts as
    // failed.
    if (g_batchInterrupted) {
        std::fprintf(stderr,
                     "velmora-cli batch: interrupted by a signal after %zu of %zu files "
                     "(%zu written, %zu skipped, %zu failed)\n",
                     written + skipped + failed.size(), total, written, skipped, failed.size());
        return 1;
    }
    // Skipped files are named apart from written ones: 8 written and 2 skipped of 10 give "8 of 10
    // files written to DEST (2 already there)". Skipping is no failure, so that batch still exits
    // with 0.
    const std::string done = std::to_string(written) + " of " + std::to_string(total) +
                             " files written to " + o.dest +
                             (skipped ? " (" + std::to_string(skipped) + " already there)" : "");
    if (failed.empty()) {
        say(o, "batch: " + done);
        return 0;
    }
    std::fprintf(stderr, "velmora-cli batch: %s; %zu failed:\n", done.c_str(), failed.size());
    for (const std::string& f : failed)
        std::fprintf(stderr, "  %s\n", f.c_str());
    return 1;
}

// Prepares the folder, the work list and the report before touching a picture, then takes the
// files one by one. A file that fails is noted and the loop goes on; the exit status is decided at
// the end by finishBatch().
int runBatch(const Options& o) {
    if (!prepareDestination(o.dest))
        return 1;
    BatchWork work;
    if (int rc = planBatch(o, work))
        return rc;
    BatchReport report;
    std::string error;
    if (!o.report.empty() && !report.open(o.report, error)) {
        std::fprintf(stderr, "velmora-cli batch: %s\n", error.c_str());
        return 1;
    }
    // Installed after the setup steps, so a signal during those still ends the program in the
    // default way.
    catchBatchSignals();

    if (!o.protectMask.empty())
        std::fprintf(stderr,
                     "velmora-cli batch: ignoring --protect-mask %s: a mask belongs to one photo\n",
                     o.protectMask.c_str());
    ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO));
    AlphaNote alphaNote;
    std::vector<std::string> failed;
    size_t written = 0, skipped = 0;
    // Counts this process's share, not the full list when the batch is sharded.
    const size_t total = work.inputs.size();
    const auto batchStart = std::chrono::steady_clock::now();
    // The flag is tested between files; files not yet started when a signal arrives get no report
    // row and show up as the gap to the total.
    for (size_t i = 0; i < total && !g_batchInterrupted; ++i) {
        const std::string& input = work.inputs[i];
        const auto fileStart = std::chrono::steady_clock::now();
        BatchRecord record = startRecord(input, o);
        // Completes and appends the row for the current file, and is called once on each of the
        // three ways out of the loop body. Set record.output before calling it, since the row is
        // written immediately.
        auto finish = [&](const char* status, const std::string& reason) {
            record.status = status;
            record.reason = reason;
            record.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fileStart).count();
            if (report.isOpen())
                report.append(record);
        };
        ImageFileType type;
        // Called even when a stable name replaces the path on the next lines, because it also
        // determines `type`.
        std::string output = batchOutputPath(input, o.dest, o.format, type);
        const bool stableName = !work.outputs.empty();
        if (stableName)
            output = work.outputs[i];
        std::error_code ec;
        // Tested before decoding, so restarting a finished batch costs little more than one file
        // lookup per input.
        if (o.skipExisting && fs::exists(output, ec)) {
            record.output = output;
            finish("skipped", "output exists");
            ++skipped;
            say(o, "skipped " + input + ": " + output + " exists");
            continue;
        }

        const BatchTarget target{output, type, stableName,
                                 "file " + std::to_string(i + 1) + " of " + std::to_string(total)};
        EncodeOutcome outcome;
        std::string note;
        const bool ok =
            denoiseBatchFile(input, target, o, bar, alphaNote, record, outcome, note, error);
        bar.clear();
        if (!ok) {
            std::fprintf(stderr, "velmora-cli batch: skipping %s: %s\n", input.c_str(),
                         error.c_str());
            finish("failed", error);
            failed.push_back(input);
            continue;
        }
        // The path actually written may differ from the planned one when a number was added, so it
        // is taken from the encoder's outcome.
        record.output = outcome.writtenPath;
        finish("ok", "");
        ++written;
        warnAll("batch", outcome.warnings);
        if (!note.empty())
            say(o, input + ": " + note);
        say(o, "wrote " + outcome.writtenPath);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - batchStart).count();
    return finishBatch(o, total, written, skipped, failed, seconds);
}

int runCommand(Mode mode, int argc, char** argv) {
    Options o;
    // A nonzero result ends the command with that exit status; help is looked at only after the
    // options have parsed.
    if (int rc = parseDenoiseOptions(mode, argc, argv, o))
        return rc;
    if (o.help) {
        std::fputs(denoiseUsageText(mode).c_str(), stdout);
        return 0;
    }
    return mode == Mode::Denoise ? runDenoise(o) : runBatch(o);
}

}  // namespace

int cmd_denoise(int argc, char** argv) {
    return runCommand(Mode::Denoise, argc, argv);
}

int cmd_batch(int argc, char** argv) {
    return runCommand(Mode::Batch, argc, argv);
}

int cmd_presets(int argc, char** argv) {
    // The first argument already ends the command: help exits with 0, anything else with 2. The
    // listing below therefore runs only without arguments.
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: velmora-cli presets\n\n"
                        "Lists the eight denoising presets with their values and slider ranges,\n"
                        "and the parameters of the two sharpening filters.\n");
            return 0;
        }
        std::fprintf(stderr, "velmora-cli presets: unexpected argument '%s'\n", argv[i]);
        return 2;
    }
    std::printf("Presets (value, range min to max):\n");
    std::printf("  %-3s %-10s %-20s %-20s %-20s\n", "#", "name", "luminance", "chrominance",
                "threshold");
    auto cell = [](float v, float lo, float hi) {
        char text[64];
        // %g drops trailing zeros, so the values 0.5, 0 and 1 become "0.5 (0 to 1)". snprintf cuts
        // off text that would exceed the buffer.
        std::snprintf(text, sizeof text, "%g (%g to %g)", double(v), double(lo), double(hi));
        return std::string(text);
    };
    for (const DenoisePresetItem& p : createFactoryPresets()) {
        std::printf("  %-3d %-10s %-20s %-20s %-20s%s\n", presetNumber(p.presetType),
                    p.typeTitle.c_str(), cell(p.luminance, p.minLuminance, p.maxLuminance).c_str(),
                    cell(p.chrominance, p.minChrominance, p.maxChrominance).c_str(),
                    cell(p.threshold, p.minThreshold, p.maxThreshold).c_str(),
                    p.presetType == kDefaultPresetIndex ? "  (default)" : "");
    }
    std::printf("\nSharpening filters (default, range min to max):\n");
    // Matched to the filters by position, so this order must follow that of the filter list. The
    // `f < 2` test below leaves the column empty for further filters instead of reading past the
    // array.
    const char* options[] = {"--sharpen S", "--unsharp RADIUS,INTENSITY"};
    const auto& filters = GetImageFilterInfoInstance().items();
    for (size_t f = 0; f < filters.size(); ++f) {
        std::printf("  %-13s %s\n", filters[f].name.c_str(), f < 2 ? options[f] : "");
        for (const AUNI_VARIABLE& v : filters[f].vectorParam)
            std::printf("    %-11s %s\n", v.name.c_str(),
                        cell(v.defaultValue, v.minimum, v.maximum).c_str());
    }
    return 0;
}
