/*
 * Computes output file names and checks them against the disk. The search for a free name feeds
 * numbered candidates one by one to a check of what is there, and stops at the first free one; it
 * creates nothing, so the answer holds only for that moment. The default and batch names are built
 * from strings alone, the batch one taking its format from the source's extension unless the
 * caller gives one.
 */
#include "FileNaming.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

enum class Item { None, File, Directory };

Item itemAt(const std::string& path) {
    // lstat sees the link itself; stat would fail on a dangling link and make its name look free.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return Item::None;
    // A link counts as what it points to; a dangling one as a file (it takes the name).
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            return Item::Directory;
        return Item::File;
    }
    return S_ISDIR(st.st_mode) ? Item::Directory : Item::File;
}

// A name is free when nothing is there, or only an item of the other kind.
bool isFree(const std::string& path, bool wantDirectory) {
    const Item item = itemAt(path);
    if (item == Item::None)
        return true;
    return (item == Item::Directory) != wantDirectory;
}

std::string lower(std::string s) {
    // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as negative values,
    // which is undefined.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string numberedFilePath(const std::string& path, unsigned long n) {
    if (n == 0)
        return path;
    // The extension is the part after the last dot of the last component; a leading
    // dot (".profile") starts a name, not an extension.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    std::string stem = path;
    std::string extension;
    // A dot in a folder name lies before nameStart and is ignored, and a trailing dot stays in the
    // stem. For "dir/beach.jpg" nameStart is 4 and dot is 9, so n = 2 gives "dir/beach 2.jpg".
    if (dot != std::string::npos && dot > nameStart && dot + 1 < path.size()) {
        stem = path.substr(0, dot);
        extension = path.substr(dot);  // with the dot
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " %lu", n);
    return stem + suffix + extension;
}

std::string getUniqueFilePathFor(const std::string& path, bool wantDirectory) {
    for (unsigned long n = 0;; ++n) {
        std::string candidate = numberedFilePath(path, n);
        if (isFree(candidate, wantDirectory))
            return candidate;
    }
}

std::string convertFileType(const std::string& name) {
    const std::string l = lower(name);
    // Unknown names such as "ppm" pass too, so the caller still has to look the result up.
    if (l.size() == 3)
        return l;
    if (l == "tiff")
        return "tif";
    if (l == "jpeg")
        return "jpg";
    if (l == "webp")
        return "webp";
    return "";
}

namespace {

std::string extensionOf(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // substr(1) would throw on an empty string.
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

std::string denoisedFilePath(const std::string& input, ImageFileType type) {
    std::filesystem::path p(input);
    p.replace_filename(p.stem().string() + "-d." + imageFileTypeExtension(type));
    return p.string();
}

std::string batchOutputPath(const std::string& input, const std::string& dest,
                            std::optional<ImageFileType> format, ImageFileType& type) {
    namespace fs = std::filesystem;
    const fs::path name = fs::path(input).filename();
    ImageFileType sourceType;
    const bool known = imageFileTypeFromString(convertFileType(extensionOf(name)), sourceType);
    type = format ? *format : (known ? sourceType : ImageFileType::PNG);
    fs::path out = fs::path(dest) / name;
    // sourceType is set only when known is true, so known must be tested first. "photo.JPEG"
    // written as JPEG keeps its name.
    if (!known || sourceType != type)
        out = fs::path(dest) / (name.stem().string() + "." + imageFileTypeExtension(type));
    return out.string();
}

bool isSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // equivalent reports an error for a missing file, so existence is settled first; the
    // error_code forms report failures without throwing.
    if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec))
        return false;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}
