// make_mosaic: a W x H picture made of photos at their own resolution, for the
// benches' large input. Rows of random height (fixed seed) are filled left to
// right with photos in a random order, each randomly flipped; a photo is cut
// to its row's height, and one smaller than its cell is extended by mirroring.
// Grey photos become three equal planes.
//
//   make_mosaic OUT.png [--size WxH] [--seed N] PHOTO...
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int W = 4000, H = 3000;
    unsigned seed = 20261220;
    std::string out;
    std::vector<cv::Mat> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 1 || H < 1)
                return 2;
        } else if (a == "--seed" && i + 1 < argc) {
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (out.empty()) {
            out = a;
        } else {
            cv::Mat m = cv::imread(a, cv::IMREAD_COLOR);
            if (m.empty() || m.cols < 64 || m.rows < 64) {
                std::fprintf(stderr, "make_mosaic: skipping %s\n", a.c_str());
                continue;
            }
            photos.push_back(m);
        }
    }
    if (out.empty() || photos.empty()) {
        std::fprintf(stderr, "usage: make_mosaic OUT.png [--size WxH] [--seed N] PHOTO...\n");
        return 2;
    }
    std::mt19937 rng(seed);
    cv::Mat canvas(H, W, CV_8UC3);
    std::vector<size_t> order;
    auto next = [&]() -> const cv::Mat& {
        if (order.empty()) {
            for (size_t i = 0; i < photos.size(); ++i)
                order.push_back(i);
            std::shuffle(order.begin(), order.end(), rng);
        }
        const size_t k = order.back();
        order.pop_back();
        return photos[k];
    };
    for (int y = 0; y < H;) {
        const int rowH = std::min(H - y, int(std::uniform_int_distribution<int>(300, 600)(rng)));
        for (int x = 0; x < W;) {
            cv::Mat p = next().clone();
            const int flip = std::uniform_int_distribution<int>(-1, 2)(rng);  // 2: none
            if (flip < 2)
                cv::flip(p, p, flip);
            const int cellW = std::min(W - x, p.cols);
            if (p.rows < rowH)
                cv::copyMakeBorder(p, p, 0, rowH - p.rows, 0, 0, cv::BORDER_REFLECT);
            const int top = std::uniform_int_distribution<int>(0, p.rows - rowH)(rng);
            p(cv::Rect(0, top, cellW, rowH)).copyTo(canvas(cv::Rect(x, y, cellW, rowH)));
            x += cellW;
        }
        y += rowH;
    }
    if (!cv::imwrite(out, canvas)) {
        std::fprintf(stderr, "make_mosaic: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %dx%d from %zu photos, seed %u\n", out.c_str(), W, H, photos.size(), seed);
    return 0;
}
