#pragma once
// Shared fixtures of the platform tests: a scratch folder and small pictures.

#include "ImageCodec.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "velmora-platform-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Names in the folder, hidden ones included (temporaries start with a dot).
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A colourful opaque picture: smooth gradients plus a few flat blocks.
inline RgbaImage makeTestPicture(int w, int h)
{
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(40 + 170 * x / std::max(1, w - 1));
            p[1] = uint8_t(30 + 180 * y / std::max(1, h - 1));
            p[2] = uint8_t((x < w / 2) == (y < h / 2) ? 200 : 60);
            p[3] = 255;
        }
    return img;
}

// Same picture as an OpenCV BGR matrix (what the encoders of the fixtures take).
inline cv::Mat toBgr(const RgbaImage& img)
{
    cv::Mat bgr(img.height, img.width, CV_8UC3);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
        }
    return bgr;
}

inline int maxDifference(const RgbaImage& a, const RgbaImage& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 9999;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

inline double meanDifference(const RgbaImage& a, const RgbaImage& b)
{
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 9999;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

inline const uint8_t* pixelAt(const RgbaImage& img, int x, int y)
{
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

// A minimal display profile header that libpng's checks accept (no tags).
inline std::vector<uint8_t> makeIccProfile()
{
    std::vector<uint8_t> p(384, 0);
    auto be32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    auto tag = [&p](size_t at, const char* four) { std::memcpy(&p[at], four, 4); };
    be32(0, uint32_t(p.size()));
    be32(8, 0x02100000);  // version 2.1
    tag(12, "mntr");
    tag(16, "RGB ");
    tag(20, "XYZ ");
    tag(36, "acsp");
    be32(68, 0x0000F6D6);  // D50 illuminant
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    tag(80, "vlmr");  // creator, makes the profile recognisable
    // One copyright tag: libpng refuses a profile with an empty tag table.
    be32(128, 1);
    tag(132, "cprt");
    be32(136, 144);
    be32(140, 12);
    tag(144, "text");
    tag(152, "Vlm");
    return p;
}
