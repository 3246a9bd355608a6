#pragma once
// The one rectangle of whole pixels: a region of a picture, x and y from its
// top-left corner (y down), width and height in pixels. Functions that take one
// say whether it must lie inside the picture.

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
