// Makes the bundled noisy sample from a clean photo: white Gaussian noise of
// sigma 15 from MT19937 with a fixed seed, so the sample can be rebuilt exactly.
//   g++ -O2 -std=c++20 scripts/make_sample.cpp -I/usr/include/opencv4 \
//       -lopencv_core -lopencv_imgcodecs -o /tmp/make_sample
//   /tmp/make_sample astronaut.png resources/samples
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample CLEAN.png OUTDIR\n");
        return 2;
    }
    cv::Mat clean = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (clean.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::mt19937 gen(20261220u);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const double sigma = 15.0;
    cv::Mat noisy = clean.clone();
    for (int y = 0; y < noisy.rows; ++y)
        for (int x = 0; x < noisy.cols * 3; ++x) {
            double a = uni(gen), b = uni(gen);
            double n = std::cos(2 * M_PI * b) * std::sqrt(-2 * std::log(1 - a)) * sigma;
            uint8_t& v = noisy.ptr<uint8_t>(y)[x];
            v = cv::saturate_cast<uint8_t>(std::lround(v + n));
        }
    std::string dir = argv[2];
    cv::imwrite(dir + "/sample-clean.png", clean, {cv::IMWRITE_PNG_COMPRESSION, 9});
    cv::imwrite(dir + "/sample.png", noisy, {cv::IMWRITE_PNG_COMPRESSION, 9});
    cv::imwrite(dir + "/sample.jpg", noisy, {cv::IMWRITE_JPEG_QUALITY, 95});
    return 0;
}
