/*
 * Runs one child process with its stdout and stderr redirected into two hidden files, so a child
 * that writes a lot never blocks on a pipe nobody reads. The constructor forks and execs at once;
 * signal() can then reach the child until wait() reaps it, reads both files back and deletes them.
 * The destructor waits for a child that was not collected, and run() starts and waits in one call.
 * Children that overlap in one folder need different tags, because the tag alone tells their files
 * apart.
 */
#pragma once
// velmora-cli as a child process that the test can start, leave running beside
// others and wait for; optionally under an address-space limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class CliProcess {
public:
    struct Result {
        int status = -1;  // exit status, -1 when killed by a signal
        int signal = 0;
        std::string out, err;
    };

    // Starts velmora-cli in `folder`; its output goes to files named after `tag`.
    CliProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
               const std::string& tag = "run", size_t addressSpaceLimit = 0)
        : m_out(folder / ("." + tag + ".stdout")), m_err(folder / ("." + tag + ".stderr")) {
        std::vector<std::string> all{VELMORA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        // execv needs the closing null. The vector is finished before fork(), so the child only
        // makes system calls on its way to the program.
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The files are opened before chdir, so a relative `folder` still resolves against the
            // parent's directory.
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(folder.c_str()) != 0)
                _exit(127);
            // Set in the child, so the test process keeps its own limit; 0 means no limit.
            if (addressSpaceLimit) {
                const rlimit limit{addressSpaceLimit, addressSpaceLimit};
                if (setrlimit(RLIMIT_AS, &limit) != 0)
                    _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    Result wait() {
        Result r;
        int st = 0;
        if (m_pid > 0 && waitpid(m_pid, &st, 0) == m_pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        }
        // With the pid cleared, the destructor does not wait again and signal() cannot hit a
        // reused pid.
        m_pid = -1;
        r.out = slurp(m_out);
        r.err = slurp(m_err);
        std::error_code ec;
        std::filesystem::remove(m_out, ec);
        std::filesystem::remove(m_err, ec);
        return r;
    }

    void signal(int sig) const {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    ~CliProcess() {
        if (m_pid > 0)
            wait();
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    static Result run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                      size_t addressSpaceLimit = 0) {
        CliProcess p(folder, args, "run", addressSpaceLimit);
        return p.wait();
    }

private:
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path m_out, m_err;
    pid_t m_pid = -1;
};
