// Calibrates the "Auto" preset: for each level of generated noise, the
// luminance, chrominance and threshold with the best mean PSNR over crops of
// several photos, keyed by the noise the estimate measures on them. Writes the
// table the pipeline compiles in, then checks it on photos it was not fitted on
// against the best of the eight presets.
//
//   bash bench/calibrate_auto.sh      (builds, fetches the photos, runs this)
//   calibrate_auto TABLE.h PHOTO_DIR SAMPLE_DIR [--check-only]
//
// It denoises through the same full-image run as `velmora-cli denoise`. The
// search is a coordinate descent over strength factors times the measured noise
// (luminance, then chrominance, then threshold, then a finer luminance step),
// about 25 runs per photo and level on 256 x 256 crops: a few minutes on four
// cores.
#include "AutoPreset.h"
#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "NoiseEstimate.h"

#include "../tests/fixtures/NoisyPhotos.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kCrop = 256;
const float kSigmas[] = {5, 10, 15, 20, 25, 30, 40, 50};

struct Case {
    std::string name;
    RgbaImage clean, noisy;
    NoiseLevels noise;
};

double psnrOf(const Case& c, const DenoisePresetItem& item) {
    RgbaImage out;
    bool ok;
    ok = denoiseFullImage(c.noisy, item, SharpenSettings(), nullptr, &out);
    return ok ? noisy_photos::psnr(out, c.clean) : 0.0;
}

double meanPsnr(const std::vector<Case>& cases, float lumaFactor, float colourFactor,
                float threshold) {
    double sum = 0;
    for (const Case& c : cases) {
        DenoisePresetItem item = autoPresetItem(c.noise);  // ranges
        item.luminance = lumaFactor * c.noise.luminance;
        item.chrominance = colourFactor * c.noise.colour();
        item.threshold = threshold;
        sum += psnrOf(c, item);
    }
    return sum / double(cases.size());
}

std::vector<Case> makeCases(const std::vector<std::pair<std::string, std::string>>& photos,
                            float sigma) {
    std::vector<Case> cases;
    for (const auto& [dir, name] : photos) {
        std::string error;
        const RgbaImage img = noisy_photos::load(dir, name, error);
        if (img.empty()) {
            std::fprintf(stderr, "calibrate_auto: %s\n", error.c_str());
            std::exit(1);
        }
        Case c;
        c.name = name;
        c.clean = noisy_photos::centre(img, kCrop, kCrop);
        c.noisy = noisy_photos::withNoise(c.clean, sigma, 7000 + uint32_t(sigma));
        c.noise = estimateNoise(c.noisy.pixels.data(), c.noisy.width, c.noisy.height);
        cases.push_back(std::move(c));
    }
    return cases;
}

struct Row {
    float sigma, luma, colour, lumaStrength, colourStrength, threshold;
    double psnr;
};

Row calibrate(const std::vector<Case>& cases, float sigma) {
    float lf = 1.2f, cf = 1.2f, th = 5.f;
    double best = 0;
    auto tryValue = [&](float& var, std::initializer_list<float> values) {
        float keep = var;
        for (float v : values) {
            var = v;
            const double p = meanPsnr(cases, lf, cf, th);
            if (p > best) {
                best = p;
                keep = v;
            }
        }
        var = keep;
    };
    best = meanPsnr(cases, lf, cf, th);
    tryValue(lf, {0.6f, 0.8f, 1.0f, 1.4f, 1.7f, 2.0f, 2.4f});
    tryValue(cf, {0.6f, 0.8f, 1.0f, 1.4f, 1.7f, 2.0f, 2.4f, 3.0f});
    tryValue(th, {0.f, 3.f, 8.f, 12.f, 20.f});
    const float l0 = lf;
    tryValue(lf, {l0 - 0.1f, l0 + 0.1f});
    Row r{sigma, 0, 0, 0, 0, th, best};
    for (const Case& c : cases) {
        r.luma += c.noise.luminance / float(cases.size());
        r.colour += c.noise.colour() / float(cases.size());
    }
    r.lumaStrength = lf * r.luma;
    r.colourStrength = cf * r.colour;
    return r;
}

void writeTable(const char* path, const std::vector<Row>& rows) {
    std::ofstream out(path);
    out << "#pragma once\n"
           "// Made by bench/calibrate_auto.sh; do not edit by hand. For each level of\n"
           "// white Gaussian noise (sigma on R, G, B) on 256 x 256 crops of the sample,\n"
           "// chelsea.png and coffee.png: the mean estimated noise and the strengths\n"
           "// with the best mean PSNR.\n"
           "//\n"
           "//  sigma  est. luma  est. colour  luminance  chrominance  threshold  PSNR dB\n";
    char line[200];
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "// %6.0f %10.2f %12.2f %10.2f %12.2f %10.1f %8.2f\n",
                      double(r.sigma), double(r.luma), double(r.colour), double(r.lumaStrength),
                      double(r.colourStrength), double(r.threshold), r.psnr);
        out << line;
    }
    out << "\nstruct AutoCalibrationRow {\n"
           "    float noise;      // estimated noise of the plane(s)\n"
           "    float strength;   // best luminance (or chrominance) value\n"
           "    float threshold;  // best threshold (luminance rows only)\n"
           "};\n\n"
           "constexpr AutoCalibrationRow kAutoLuminanceRows[] = {\n";
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "    {%.2ff, %.2ff, %.1ff},\n", double(r.luma),
                      double(r.lumaStrength), double(r.threshold));
        out << line;
    }
    out << "};\n\nconstexpr AutoCalibrationRow kAutoColourRows[] = {\n";
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "    {%.2ff, %.2ff, 0.f},\n", double(r.colour),
                      double(r.colourStrength));
        out << line;
    }
    out << "};\n";
}

// Auto against the best of the eight presets on photos the table was not made from.
void check(const std::vector<std::pair<std::string, std::string>>& photos) {
    std::printf("\n%-20s %5s %8s %8s %-12s %6s\n", "photo (not fitted)", "sigma", "auto", "best",
                "best preset", "diff");
    const auto presets = createFactoryPresets();
    for (float sigma : {5.f, 10.f, 25.f, 40.f, 50.f})
        for (const Case& c : makeCases(photos, sigma)) {
            const double a = psnrOf(c, autoPresetItem(c.noise));
            double best = 0;
            int bestIndex = 0;
            for (const DenoisePresetItem& p : presets) {
                const double v = psnrOf(c, p);
                if (v > best) {
                    best = v;
                    bestIndex = p.presetType;
                }
            }
            std::printf(
                "%-20s %5.0f %8.2f %8.2f %-12s %+6.2f\n", c.name.c_str(), double(sigma), a, best,
                (std::to_string(bestIndex) + " " + presets[size_t(bestIndex)].typeTitle).c_str(),
                a - best);
            std::fflush(stdout);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: calibrate_auto TABLE.h PHOTO_DIR SAMPLE_DIR [--check-only]\n");
        return 2;
    }
    const std::string photoDir = argv[2], sampleDir = argv[3];
    const bool checkOnly = argc > 4 && !std::strcmp(argv[4], "--check-only");
    if (!checkOnly) {
        const std::vector<std::pair<std::string, std::string>> fit = {
            {sampleDir, "sample-clean.png"}, {photoDir, "chelsea.png"}, {photoDir, "coffee.png"}};
        std::vector<Row> rows;
        std::printf("%6s %10s %12s %10s %12s %10s %8s\n", "sigma", "est.luma", "est.colour",
                    "luminance", "chrominance", "threshold", "PSNR");
        for (float sigma : kSigmas) {
            const Row r = calibrate(makeCases(fit, sigma), sigma);
            std::printf("%6.0f %10.2f %12.2f %10.2f %12.2f %10.1f %8.2f\n", double(r.sigma),
                        double(r.luma), double(r.colour), double(r.lumaStrength),
                        double(r.colourStrength), double(r.threshold), r.psnr);
            std::fflush(stdout);
            rows.push_back(r);
        }
        writeTable(argv[1], rows);
        std::printf("wrote %s (rebuild, then run with --check-only)\n", argv[1]);
        return 0;
    }
    check({{photoDir, "rocket.jpg"}, {photoDir, "motorcycle_left.png"}});
    return 0;
}
