#pragma once
// The view-region rule: which picture pixels a preview computes, from the left
// pane's visible rectangle. Pure functions, any thread.

#include "PixelRect.h"

#include <cstdint>

// The left pane's visible rectangle in picture pixels (y down from the top row).
struct VisibleRect {
    bool valid = false;  // false: no clip view; taken as 0, 0, 0, 0
    double x = 0, y = 0, width = 0, height = 0;
};

// Region of a preview / reuse record from the visible rectangle of a W x H picture.
// The rectangle is rounded outward to whole pixels (every pixel partly on
// screen is inside); x < 0 or w >= W (or w <= 0) gives the full
// width, y < 0 or h >= H (or h <= 0) the full height; the region is clamped into
// the picture.
PixelRect visibleRegionForPicture(const VisibleRect& rect, int32_t pictureWidth,
                                  int32_t pictureHeight);
