/*
 * Writes batch results as JSON, one object a line, to a file that several processes may append to.
 * A record is first turned into a complete line in memory, then appended with one write under an
 * exclusive lock. open has to succeed before append can write; the destructor closes the
 * descriptor.
 */
#include "BatchReport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte such as
    // 0xA9 matches no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and bytes above 0xF4 lie past
    // U+10FFFF. The size check keeps the loop below inside the string.
    if (n == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

// JSON has no NaN or infinity, so they become null. Finite values keep six significant digits.
std::string number(double v) {
    if (!std::isfinite(v))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        const size_t n = c < 0x20 ? 0 : utf8Length(text, i);
        if (n == 0) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out + "\"";
}

std::string jsonLine(const BatchRecord& r) {
    std::string line = "{\"input\":" + jsonString(r.input);
    line += ",\"output\":" + (r.output.empty() ? std::string("null") : jsonString(r.output));
    line += ",\"status\":" + jsonString(r.status);
    line += ",\"reason\":" + (r.reason.empty() ? std::string("null") : jsonString(r.reason));
    line += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
    line += ",\"seconds\":" + number(r.seconds);
    // The first closing brace ends the preset, the second the record; the newline makes each
    // record its own line.
    line += ",\"preset\":{\"number\":" + std::to_string(r.presetNumber) +
            ",\"name\":" + jsonString(r.presetName) + ",\"luminance\":" + number(r.luminance) +
            ",\"chrominance\":" + number(r.chrominance) + ",\"threshold\":" + number(r.threshold) +
            "}}\n";
    return line;
}

BatchReport::~BatchReport() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BatchReport::open(const std::string& path, std::string& error) {
    // O_APPEND keeps the lines of earlier runs and puts each write at the current end of the file.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = "cannot open the report " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return true;
}

bool BatchReport::append(const BatchRecord& record) {
    if (m_fd < 0)
        return false;
    const std::string line = jsonLine(record);
    // The lock orders writers that share the file over a network file system,
    // where O_APPEND alone may interleave; a file system without locks still
    // gets the single appending write.
    const bool locked = ::flock(m_fd, LOCK_EX) == 0;
    ssize_t written;
    // A write that fails with EINTR has written nothing, so repeating it cannot duplicate the
    // line.
    do
        written = ::write(m_fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    // Saved here because the unlocking call may change errno before the warning uses it.
    const int writeErrno = errno;
    const bool ok = written == ssize_t(line.size());
    if (locked)
        ::flock(m_fd, LOCK_UN);
    // Warns once per report object, while the return value still tells the caller of each failure.
    if (!ok && !m_warned) {
        m_warned = true;
        std::fprintf(stderr, "velmora-cli batch: warning: cannot append to the report %s: %s\n",
                     m_path.c_str(), written < 0 ? std::strerror(writeErrno) : "short write");
    }
    return ok;
}
