#pragma once
// Output naming rules shared by the application's saver and the CLI.

#include <string>

// A free name next to `path`: the path itself when nothing (or an item of the
// other kind) is there, else "name 1.ext", "name 2.ext", ...
std::string getUniqueFilePathFor(const std::string& path, bool wantDirectory);

// The n-th candidate of that sequence: `path` itself for 0, else "name n.ext".
std::string numberedFilePath(const std::string& path, unsigned long n);

// "PNG"/"JPEG"/"GIF"/"BMP"/"TIFF"/"WEBP" (any case) to "png"/"jpg"/"gif"/"bmp"/
// "tif"/"webp"; any three-letter name is returned lower-cased, every other name as "".
std::string convertFileType(const std::string& name);
