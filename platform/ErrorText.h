#pragma once
// Pieces of the "cannot open / write <name>: <reason>" messages that the
// decoder and the encoder both build, and the guard that turns exceptions into them.

#include <opencv2/core.hpp>

#include <cctype>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace platform_text {

// Runs `body`, which returns the operation's status; what it throws becomes the
// false of `fail(reason)`, so nothing escapes the platform layer. An OpenCV
// error says `openCvReason` when one is given, else its own text.
template <typename Body, typename Fail>
bool guardedCall(Body body, Fail fail, const char* unexpected, const char* openCvReason = nullptr) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory");
    } catch (const cv::Exception& e) {
        return fail(openCvReason ? openCvReason : e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail(unexpected);
    }
}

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
