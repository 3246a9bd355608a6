#pragma once
// Sends standard output (the engine's and the pipeline's log lines) to /dev/null
// for the lifetime of the object, when `silence` is true. Both stdio and iostream
// buffers are flushed on the way in and out, so nothing crosses the switch.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

class StdoutRedirect {
public:
    explicit StdoutRedirect(bool silence) {
        if (!silence)
            return;
        std::cout.flush();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            if (null >= 0)
                ::close(null);
            if (m_saved >= 0)
                ::close(m_saved);
            m_saved = -1;
            return;
        }
        ::close(null);
    }
    ~StdoutRedirect() {
        if (m_saved < 0)
            return;
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    int m_saved = -1;
};
