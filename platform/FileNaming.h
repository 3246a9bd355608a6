#pragma once
// Output naming rules shared by the application's saver and the CLI.

#include "ImageCodec.h"

#include <optional>
#include <string>

// A free name next to `path`: the path itself when nothing (or an item of the
// other kind) is there, else "name 1.ext", "name 2.ext", ...
std::string getUniqueFilePathFor(const std::string& path, bool wantDirectory);

// The n-th candidate of that sequence: `path` itself for 0, else "name n.ext".
std::string numberedFilePath(const std::string& path, unsigned long n);

// "PNG"/"JPEG"/"GIF"/"BMP"/"TIFF"/"WEBP" (any case) to "png"/"jpg"/"gif"/"bmp"/
// "tif"/"webp"; any three-letter name is returned lower-cased, every other name as "".
std::string convertFileType(const std::string& name);

// Where a single save of `input` goes by default: beside it, its stem followed
// by "-d" and the format's extension ("dir/beach.jpg" and PNG: "dir/beach-d.png").
std::string denoisedFilePath(const std::string& input, ImageFileType type);

// A batch output in the folder `dest`: the source's file name when its extension
// names the format written, else its stem with that format's extension (a
// "photo.ppm" written as PNG becomes "photo.png"). `type` receives the format:
// `format` when given, else the source's own when it is an output format, else
// PNG. The name is numbered when taken at the moment it is written
// (ExistingTarget::NextNumbered), not here.
std::string batchOutputPath(const std::string& input, const std::string& dest,
                            std::optional<ImageFileType> format, ImageFileType& type);

// True when `a` and `b` name the same existing file (links and relative names
// resolved); false when either does not exist.
bool isSameFile(const std::string& a, const std::string& b);
