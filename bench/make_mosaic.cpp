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

namespace {

struct Args {
    int W = 4000, H = 3000;
    unsigned seed = 20261220;
    std::string out;
    std::vector<cv::Mat> photos;
};

// false on a malformed --size; photos that cannot be read or are too small are skipped.
bool parseArgs(int argc, char** argv, Args& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &a.W, &a.H) != 2 || a.W < 1 || a.H < 1)
                return false;
        } else if (arg == "--seed" && i + 1 < argc) {
            a.seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (a.out.empty()) {
            a.out = arg;
        } else {
            cv::Mat m = cv::imread(arg, cv::IMREAD_COLOR);
            if (m.empty() || m.cols < 64 || m.rows < 64) {
                std::fprintf(stderr, "make_mosaic: skipping %s\n", arg.c_str());
                continue;
            }
            a.photos.push_back(m);
        }
    }
    return true;
}

// The rows of photos, drawn from `rng` in a fixed order so a seed gives one picture.
void fillCanvas(cv::Mat& canvas, const std::vector<cv::Mat>& photos, std::mt19937& rng) {
    const int W = canvas.cols, H = canvas.rows;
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
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parseArgs(argc, argv, a))
        return 2;
    if (a.out.empty() || a.photos.empty()) {
        std::fprintf(stderr, "usage: make_mosaic OUT.png [--size WxH] [--seed N] PHOTO...\n");
        return 2;
    }
    std::mt19937 rng(a.seed);
    cv::Mat canvas(a.H, a.W, CV_8UC3);
    fillCanvas(canvas, a.photos, rng);
    if (!cv::imwrite(a.out, canvas)) {
        std::fprintf(stderr, "make_mosaic: cannot write %s\n", a.out.c_str());
        return 1;
    }
    std::printf("%s: %dx%d from %zu photos, seed %u\n", a.out.c_str(), a.W, a.H, a.photos.size(),
                a.seed);
    return 0;
}
