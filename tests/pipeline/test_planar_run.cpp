// The full-image run on pictures kept at full precision.
#include "PlanarFullImageRun.h"
#include "bm3d.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

namespace {

// Tests the full-image denoising run on pictures held as float planes, using synthetic pictures
// whose clean original is known. noisyPicture fills the clean picture and returns a noisy copy,
// presetWithSigma sets the strengths, and the output is judged against the clean picture with rmse
// or against a second run that has to agree with it. Those second runs vary the thread count, the
// 8-bit path, the byte source and the protect mask. The last two tests cover cancelled and
// rejected runs, which must leave the output picture untouched. CountingSink separates progress
// reports from delivered results.
struct CountingSink : ResultSink {
    int lastPercent = -1, results = 0;
    void postProgress(int percent, DenoiseParameter*) override { lastPercent = percent; }
    void postResult(std::unique_ptr<ParameterObject>) override { ++results; }
};

// A smooth w x h picture of `colours` planes on the 0-255 scale plus Gaussian
// noise of sigma (fractional, as a 16-bit source gives it); the clean one in `clean`.
PlanarImage noisyPicture(int w, int h, int colours, bool alpha, float sigma, PlanarImage& clean) {
    // The description has to be filled in before samples is sized, because the plane size and
    // plane count used for that come from these fields.
    clean.width = w;
    clean.height = h;
    clean.colourPlanes = colours;
    clean.hasAlpha = alpha;
    clean.sourceBits = 16;
    clean.samples.assign(clean.planeSize() * size_t(clean.planeCount()), 0.f);
    // The planes sit 25 apart, so the top left pixel is 60, 85 and 110 in a three-colour picture
    // and mixed-up planes would show as a large error.
    for (int c = 0; c < colours; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                clean.plane(c)[size_t(y) * w + x] =
                    60.f + 1.7f * x + 1.3f * y + 25.f * c + 20.f * std::sin(float(x + y) / 6.f);
    // 37 is odd, so 256 consecutive samples take each byte value once: 0, 37, 74 and so on up to
    // 222, then 259 % 256 = 3. Neighbours differ so much that the slightest smoothing of alpha
    // would be noticed.
    if (alpha)
        for (size_t i = 0; i < clean.planeSize(); ++i)
            clean.plane(colours)[i] = float((i * 37) % 256);
    // Noise goes into the copy's colour planes alone; alpha stays identical in both pictures.
    PlanarImage noisy = clean;
    // The fixed seed makes each call with the same arguments give the same picture, so the error
    // limits below do not vary from run to run.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, sigma);
    for (int c = 0; c < colours; ++c)
        for (size_t i = 0; i < noisy.planeSize(); ++i)
            noisy.plane(c)[i] += noise(rng);
    return noisy;
}

// Compares the first `planes` planes, which lie one after another in samples; passing the colour
// count leaves a trailing alpha plane out. For 72 x 56 and 3 planes that is 3 * 4032 = 12096
// samples. Both pictures must hold at least that many, as nothing here checks it.
double rmse(const PlanarImage& a, const PlanarImage& b, int planes) {
    double sum = 0;
    const size_t n = a.planeSize() * size_t(planes);
    for (size_t i = 0; i < n; ++i)
        sum += double(a.samples[i] - b.samples[i]) * (a.samples[i] - b.samples[i]);
    return std::sqrt(sum / double(n));
}

// Starts from a factory preset so that the blend threshold and the limits keep their table values
// while the two strengths are replaced.
DenoisePresetItem presetWithSigma(float luma, float chroma) {
    DenoisePresetItem item = factoryPresetItem(3);
    item.luminance = luma;
    item.chrominance = chroma;
    return item;
}

TEST(PlanarRun, DenoisesColourGreyAndKeepsAlphaAndDescription) {
    for (const auto& [colours, alpha] :
         {std::pair{3, true}, std::pair{1, false}, std::pair{1, true}}) {
        SCOPED_TRACE(testing::Message() << colours << " colour planes, alpha " << alpha);
        PlanarImage clean;
        const PlanarImage noisy = noisyPicture(72, 56, colours, alpha, 12.f, clean);
        CountingSink sink;
        PlanarImage out;
        RunFailure failure;
        // A value the run must overwrite: finding 0 afterwards proves that a successful run writes
        // its status too.
        failure.engineStatus = -1;
        ASSERT_TRUE(denoisePlanarFullImage(noisy, presetWithSigma(10, 8), SharpenSettings{}, 1,
                                           &sink, out, &failure));
        EXPECT_EQ(failure.engineStatus, 0);
        EXPECT_EQ(out.colourPlanes, colours);
        EXPECT_EQ(out.hasAlpha, alpha);
        EXPECT_EQ(out.sourceBits, 16);
        // Has to stop the test on a mismatch, since rmse and the alpha comparison index the output
        // by the input's size.
        ASSERT_EQ(out.samples.size(), noisy.samples.size());
        // The added noise has sigma 12, so the noisy picture's error is about 12 and the output's
        // must stay under about 7.2.
        EXPECT_LT(rmse(out, clean, colours), 0.6 * rmse(noisy, clean, colours));
        if (alpha) {
            const size_t n = noisy.planeSize();
            // Alpha is the plane after the colours, hence index `colours`. It must come back bit
            // for bit, not merely close.
            EXPECT_TRUE(
                std::equal(out.plane(colours), out.plane(colours) + n, noisy.plane(colours)));
        }
        for (float v : out.samples)
            ASSERT_TRUE(v >= 0.f && v <= 255.f) << v;
        EXPECT_EQ(sink.lastPercent, 100);
        // The picture is delivered through `out`; the sink hears of progress and is sent no
        // result.
        EXPECT_EQ(sink.results, 0);
    }
}

TEST(PlanarRun, SameResultOnOneThreadAndOnMany) {
    // Planes of more than one block of the run's sample loops, sharpened and
    // protected, so every loop after the engine forks in the second run.
    for (const auto& [colours, alpha] : {std::pair{3, false}, std::pair{1, true}}) {
        SCOPED_TRACE(testing::Message() << colours << " colour planes, alpha " << alpha);
        PlanarImage clean;
        const PlanarImage noisy = noisyPicture(300, 240, colours, alpha, 12.f, clean);
        ProtectWeights protect;
        protect.width = noisy.width;
        protect.height = noisy.height;
        protect.weight.resize(noisy.planeSize());
        // 13 is odd, so the weights run through all 256 byte values and the blend is tried from
        // none to full.
        for (size_t i = 0; i < protect.weight.size(); ++i)
            protect.weight[i] = uint8_t((i * 13) % 256);
        SharpenSettings sharpen;
        sharpen.sharpenLuminanceOn = sharpen.unsharpMaskOn = true;
        PlanarImage out[2];
        for (int run = 0; run < 2; ++run) {
            // Four threads even on one core.
            const int saved = omp_get_max_threads();
            // This setting is process-wide for later parallel regions. It is put back before the
            // assertion on `ok`, because a failing ASSERT returns at once and would leave the
            // changed count to the tests that follow.
            omp_set_num_threads(run == 0 ? 1 : 4);
            const bool ok = denoisePlanarFullImage(noisy, presetWithSigma(10, 8), sharpen, 1,
                                                   nullptr, out[run], nullptr, &protect, 0.7f);
            omp_set_num_threads(saved);
            ASSERT_TRUE(ok);
        }
        // Exact equality of floats: a sum whose order depended on how the threads share the work
        // would already fail here.
        EXPECT_EQ(out[0].samples, out[1].samples);
    }
}

TEST(PlanarRun, FollowsTheEightBitRunOnEightBitPictures) {
    // Same steps, only no rounding: on an 8-bit picture the two runs stay within
    // a rounding step or two, with sharpening and both passes.
    const int w = 64, h = 48;
    const RgbaImage picture = texturedImage(w, h, 3);
    SharpenSettings sharpen;
    sharpen.sharpenLuminanceOn = sharpen.unsharpMaskOn = true;
    for (int passes : {1, 2}) {
        SCOPED_TRACE(passes);
        RgbaImage eight;
        ASSERT_TRUE(denoiseFullImage(picture, presetWithSigma(12, 10), sharpen, nullptr, &eight,
                                     nullptr, nullptr, 0.f, passes));
        PlanarImage planar;
        ASSERT_TRUE(denoisePlanarFullImage(rgbaToPlanar(picture), presetWithSigma(12, 10), sharpen,
                                           passes, nullptr, planar));
        const RgbaImage rounded = planarToRgba(planar);
        double sum = 0;
        // The mean runs over all bytes, alpha included. A 64 x 48 picture has 12288 of them, so
        // the differences may add up to just under 18432.
        for (size_t i = 0; i < rounded.pixels.size(); ++i)
            sum += std::abs(int(rounded.pixels[i]) - int(eight.pixels[i]));
        EXPECT_LT(sum / double(rounded.pixels.size()), 1.5);
    }
}

TEST(PlanarRun, EightBitSourcePicturesRunFromTheirBytesWithThePlanesPixels) {
    // A saved file's run on the RGBA bytes equals the run on the planes, and a
    // picture of planes stays planes.
    const RgbaImage bytes = texturedImage(64, 48, 5);
    SourcePicture eightBit;
    eightBit.rgba = bytes;
    eightBit.planes = rgbaToPlanar(bytes);
    // The reference planes are copied before the samples are cleared. What stays in
    // eightBit.planes is the description (size, alpha, source bits) without pixels, so the run has
    // to take them from rgba.
    const PlanarImage planes = eightBit.planes;
    eightBit.planes.samples.clear();
    SourcePicture deep;
    PlanarImage clean;
    deep.planes = noisyPicture(40, 30, 3, true, 10.f, clean);
    for (const SourcePicture* source : {&eightBit, &deep}) {
        SCOPED_TRACE(source->eightBit() ? "8-bit" : "planes");
        // The same pixels as the source in plane form, so both overloads of denoiseForOutput can
        // be held to one expected result.
        const PlanarImage& input = source->eightBit() ? planes : source->planes;
        PlanarImage want;
        ASSERT_TRUE(
            denoiseForOutput(input, presetWithSigma(12, 10), SharpenSettings{}, 1, nullptr, want));
        SourcePicture got;
        ASSERT_TRUE(
            denoiseForOutput(*source, presetWithSigma(12, 10), SharpenSettings{}, 1, nullptr, got));
        ASSERT_EQ(got.eightBit(), source->eightBit());
        const PlanarImage back = got.eightBit() ? rgbaToPlanar(got.rgba) : got.planes;
        EXPECT_TRUE(back.samples == want.samples);
        // The description is filled in for an 8-bit result as well, although its pixels are in
        // rgba.
        EXPECT_EQ(got.planes.width, want.width);
        EXPECT_EQ(got.planes.hasAlpha, want.hasAlpha);
        EXPECT_EQ(got.planes.sourceBits, want.sourceBits);
    }
}

TEST(PlanarRun, ProtectMaskLetsTheSourceThroughItsMarks) {
    PlanarImage clean;
    const PlanarImage noisy = noisyPicture(64, 48, 3, false, 12.f, clean);
    // The left half marked in full (its soft edge reaches a few pixels right).
    std::vector<uint8_t> marks(noisy.planeSize(), 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            marks[size_t(y) * 64 + size_t(x)] = 255;
    const auto weights = makeProtectWeights(marks.data(), 64, 48, 1);
    ASSERT_TRUE(weights);
    PlanarImage plain, protectedOut;
    ASSERT_TRUE(denoisePlanarFullImage(noisy, presetWithSigma(10, 8), SharpenSettings{}, 1, nullptr,
                                       plain));
    ASSERT_TRUE(denoisePlanarFullImage(noisy, presetWithSigma(10, 8), SharpenSettings{}, 1, nullptr,
                                       protectedOut, nullptr, weights.get(), 1.f));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 48; ++y) {
            // Looks at columns 10 and 50 of each row, 22 columns inside the marked half and 18
            // past its edge, so the soft edge reaches neither. For c = 1, y = 2 the left index is
            // 3072 + 128 + 10 = 3210.
            const size_t left = size_t(c) * noisy.planeSize() + size_t(y) * 64 + 10;
            const size_t right = left + 40;
            // The marked side may differ by the last float digits that blending costs; the
            // unmarked side must equal the unprotected run exactly.
            ASSERT_FLOAT_EQ(protectedOut.samples[left], noisy.samples[left]);
            ASSERT_EQ(protectedOut.samples[right], plain.samples[right]);
        }
}

TEST(PlanarRun, CancelledOrUnfitPicturesLeaveTheResultAlone) {
    PlanarImage clean;
    const PlanarImage noisy = noisyPicture(40, 40, 3, false, 10.f, clean);
    PlanarImage out;
    // A marker value: if a run wrote its description into `out`, the 7 would be gone.
    out.width = 7;
    DenoiseParameter p;
    fillFullImageParameter(p, 40, 40, presetWithSigma(10, 8), SharpenSettings{}, nullptr);
    // The request is set before the run starts. Cancelling returns 0 like success, so a caller
    // cannot tell from the status alone that `out` was filled.
    p.cancelRequested.store(1);
    EXPECT_EQ(denoisePlanarFullImage(noisy, p, out), 0);
    EXPECT_EQ(out.width, 7);

    PlanarImage twoColours = noisy;
    twoColours.colourPlanes = 2;
    // A fresh record is needed, since p still carries its cancel request and would end the run
    // with 0 instead of 1.
    DenoiseParameter q;
    fillFullImageParameter(q, 40, 40, presetWithSigma(10, 8), SharpenSettings{}, nullptr);
    EXPECT_EQ(denoisePlanarFullImage(twoColours, q, out), 1);
    PlanarImage shortSamples = noisy;
    // The description asks for 3 * 1600 = 4800 samples; 10 must be refused before any plane is
    // read.
    shortSamples.samples.resize(10);
    EXPECT_EQ(denoisePlanarFullImage(shortSamples, q, out), 1);
    EXPECT_EQ(out.width, 7);
}

TEST(PlanarRun, AFailedRunSaysWhichPictureAndWhy) {
    PlanarImage clean;
    PlanarImage twoColours = noisyPicture(40, 40, 3, false, 10.f, clean);
    twoColours.colourPlanes = 2;
    PlanarImage out;
    out.width = 7;
    // The caller supplies the picture's name, and the run builds its message around it.
    RunFailure failure{"beach.tif", {}, 0};
    EXPECT_FALSE(denoiseForOutput(twoColours, presetWithSigma(10, 8), SharpenSettings{}, 1, nullptr,
                                  out, &failure));
    EXPECT_EQ(failure.message, "denoising beach.tif failed (engine status 1)");
    EXPECT_EQ(failure.engineStatus, 1);
    EXPECT_EQ(out.width, 7);
    // Out of memory is said with what the run would need, by its shape.
    RunShape eightBit, twoPasses;
    twoPasses.passes = 2;
    const std::string oneText = runFailureText("a.png", kBm3dOutOfMemory, 4000, 3000, eightBit);
    const std::string twoText = runFailureText("a.png", kBm3dOutOfMemory, 4000, 3000, twoPasses);
    // rfind with position 0 can match nowhere but at the start, so this tests for a prefix.
    EXPECT_EQ(oneText.rfind("not enough memory to denoise a.png (needs about ", 0), 0u) << oneText;
    // The expected figure comes from the same estimate the text uses, so a changed estimate does
    // not break the test, while a text that ignored the shape would.
    EXPECT_NE(oneText.find(std::to_string(megabytes(estimateFullRunBytes(4000, 3000, eightBit))) +
                           " MB)"),
              std::string::npos)
        << oneText;
    EXPECT_NE(oneText, twoText);
}

}  // namespace
