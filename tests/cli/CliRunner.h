/*
 * Starts the program with its output sent to two files in the given folder, waits for it to end,
 * then reads the files back and deletes them. Files cannot fill up and block the program as an
 * unread pipe would. TempFolder supplies such a folder for the length of a test.
 */
#pragma once
// Runs the built velmora-cli as a separate program, without a shell, in a
// folder of its own; standard output and error come back as strings.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct CliRun {
    // Stays -1 if the program could not be started or was ended by a signal.
    int status = -1;
    std::string out, err;
};

inline CliRun runVelmoraCli(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    std::vector<std::string> all{VELMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    // Points into the strings of all, which must not change until the spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in order: the output files open first, so a relative dir still resolves from the
    // caller's folder.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid;
    CliRun r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// A fresh temporary folder, removed with the object.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("velmora-" + name + "-" + std::to_string(::getpid()))) {
        // Clears what an earlier process with the same id may have left.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};
