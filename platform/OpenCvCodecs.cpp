/*
 * Locates the codec module from the running executable, loads it with dlopen and checks its table
 * before handing it out. openCvCodecs keeps the result of load in a static local, and load takes
 * its path from modulePath, which asks executableFolder. A failure travels as text inside Loaded
 * and is copied into the caller's reason.
 */
#include "OpenCvCodecs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace opencv_codecs {
namespace {

// The running executable's folder; empty with `reason` when the kernel does not say.
std::filesystem::path executableFolder(std::string& reason) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        reason = "cannot find the running program: " + ec.message();
        return {};
    }
    return exe.parent_path();
}

struct Loaded {
    const Table* table = nullptr;
    std::string reason;
};

// dlerror's text usually starts with the path already.
std::string loadFailure(const std::string& path, const char* text) {
    const std::string why = text ? text : "cannot be loaded";
    if (why.rfind(path + ": ", 0) == 0)
        return why;
    return path + ": " + why;
}

Loaded load() {
    Loaded out;
    const std::string& path = modulePath();
    // modulePath keeps only an empty string on failure, so the lookup runs again to get the
    // reason.
    if (path.empty()) {
        std::string reason;
        executableFolder(reason);
        out.reason = "the OpenCV codec module: " + reason;
        return out;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out.reason = loadFailure(path, dlerror());
        return out;
    }
    using Entry = const Table* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "velmora_opencv_codecs_table"));
    const Table* table = entry ? entry() : nullptr;
    if (!table || table->version != kTableVersion || table->size != sizeof(Table)) {
        out.reason = path + ": not the codec module of this build";
        return out;  // left loaded: its static objects may already be in use
    }
    out.table = table;
    return out;
}

}  // namespace

const std::string& modulePath() {
    static const std::string path = [] {
        std::string reason;
        const std::filesystem::path folder = executableFolder(reason);
        if (folder.empty())
            return std::string();
        // The ".." is resolved as text: /opt/app/bin becomes
        // /opt/app/lib/velmora/opencv-codecs.so.
        return (folder / ".." / "lib" / "velmora" / "opencv-codecs.so").lexically_normal().string();
    }();
    return path;
}

const Table* openCvCodecs(std::string& reason) {
    // A failed load is kept as well: later calls get the same reason and no second attempt is
    // made.
    static const Loaded loaded = load();
    if (!loaded.table)
        reason = loaded.reason;
    return loaded.table;
}

}  // namespace opencv_codecs
