#include "VisibleRegion.h"

#include <cmath>

PixelRect visibleRegionForPicture(const VisibleRect& rect, int32_t W, int32_t H) {
    PixelRect r;
    if (W <= 0 || H <= 0)
        return r;
    auto whole = [](double v, double (*round)(double)) -> int64_t {
        if (!std::isfinite(v))
            return 0;
        if (v > 1e15)
            return int64_t(1e15);
        if (v < -1e15)
            return int64_t(-1e15);
        return int64_t(round(v));
    };
    int64_t x = 0, y = 0, w = 0, h = 0;
    if (rect.valid) {
        // Rounded outward: a pixel only partly on screen is still on screen and
        // must come from the result, not from the picture copy.
        x = whole(rect.x, std::floor);
        y = whole(rect.y, std::floor);
        if (rect.width > 0)
            w = whole(rect.x + rect.width, std::ceil) - x;
        if (rect.height > 0)
            h = whole(rect.y + rect.height, std::ceil) - y;
    }
    // An empty rectangle (no clip view yet) stands for the whole picture.
    if (x < 0 || w >= W || w <= 0) {
        x = 0;
        w = W;
    }
    if (y < 0 || h >= H || h <= 0) {
        y = 0;
        h = H;
    }
    if (x > W - 1)
        x = W - 1;
    if (y > H - 1)
        y = H - 1;
    if (x + w > W)
        w = W - x;
    if (y + h > H)
        h = H - y;
    r.x = int(x);
    r.y = int(y);
    r.width = int(w);
    r.height = int(h);
    return r;
}
