#pragma once
// Pieces of the "cannot open / write <name>: <reason>" messages that the
// decoder and the encoder both build.

#include <cctype>
#include <cstring>
#include <string>

namespace platform_text {

// The last path component, or the whole path when that is empty.
inline std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? path : name;
}

// strerror's text with a lower-case first letter, to follow "...: ".
inline std::string errnoText(int e) {
    std::string s = std::strerror(e);
    if (!s.empty())
        s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace platform_text
