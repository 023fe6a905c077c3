// Running build/bin/touchsim as a process of its own, with its standard
// output and error in files, and a scratch folder for a test's files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"

namespace touchsim_test {

// Binary mode keeps every byte, which the exact comparisons rely on. A file that cannot be opened
// reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// JSON lines, each parsed.
inline std::vector<nlohmann::json> JsonRecords(const std::string& text) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

// A folder of its own for one test, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X's in place, so it needs a writable string; an empty TMPDIR
        // counts as unset.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/touchsim_test.XXXXXX";
        if (mkdtemp(&pattern[0])) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "no scratch folder: " << std::strerror(errno);
    }
    ~ScratchFolder() {
        // With an error_code, file system errors are not thrown, which a destructor must not let
        // happen.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives no particular order, and tests compare the list with a fixed
        // one.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// One touchsim process; standard output and error go to the files given.
class TouchsimProcess {
public:
    // `environment`: NAME=VALUE entries over this process's environment.
    TouchsimProcess(const std::vector<std::string>& args, const std::string& stdoutPath,
                    const std::string& stderrPath,
                    const std::vector<std::string>& environment = {}) {
        // Words from PeerEmulator come first: when there are some, argv[0] is the first of them
        // and touchsim's path is an argument.
        std::vector<std::string> words = test_support::PeerEmulator();
        words.push_back(test_support::ProgramBesideThisOne("touchsim"));
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into words, which must neither change nor go away before the spawn. The same
        // holds for envp and entries, so entries is complete before envp is filled.
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> entries = environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Keeps the '=', so that an override of TMP does not also replace TMPDIR. The given
            // entries stand first, and an inherited one is added only if its name is not there
            // yet.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool replaced = std::any_of(
                entries.begin(), entries.end(),
                [&](const std::string& o) { return o.compare(0, name.size(), name) == 0; });
            if (!replaced) entries.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(0, rc) << "cannot start " << argv[0] << ": " << std::strerror(rc);
        // posix_spawnp returns the error number instead of setting errno, and the pid is not to be
        // relied on after a failure; -1 makes Wait, Kill and the destructor do nothing.
        if (rc != 0) pid_ = -1;
    }
    ~TouchsimProcess() {
        if (pid_ > 0) {
            // SIGKILL cannot be caught, so the Wait that follows ends, and collecting the child
            // leaves no zombie.
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    TouchsimProcess(const TouchsimProcess&) = delete;
    TouchsimProcess& operator=(const TouchsimProcess&) = delete;

    // Its exit code, or 1000 + the signal that ended it; -1 when it never started.
    int Wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // Once the child is collected, the system may give its number to another process; with -1,
        // Kill and the destructor leave that one alone and a further Wait returns the stored
        // status.
        pid_ = -1;
        // Exit code 2 gives 2; an end by SIGKILL, signal 9, gives 1009, beyond the 0 to 255 of
        // exit codes.
        status_ = waited < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return status_;
    }
    // Whether it still runs (false once it ended, also before Wait collects it).
    bool Running() {
        if (pid_ <= 0) return false;
        // With WNOHANG, waitid also returns 0 while the child still runs, and si_pid left at 0
        // tells that apart. WNOWAIT leaves an ended child for Wait to collect.
        siginfo_t info{};
        return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    void Kill(int signal) {
        if (pid_ > 0) kill(pid_, signal);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs touchsim to its end; its output files are `name`.out and `name`.err in `folder`.
inline Outcome RunTouchsim(const std::vector<std::string>& args, const ScratchFolder& folder,
                           const std::string& name = "touchsim") {
    Outcome outcome;
    {
        TouchsimProcess process(args, folder / (name + ".out"), folder / (name + ".err"));
        // Waiting here means the reads below see what the ended process wrote. Another run with
        // the same name and folder overwrites both files.
        outcome.exitCode = process.Wait();
    }
    outcome.out = ReadFile(folder / (name + ".out"));
    outcome.err = ReadFile(folder / (name + ".err"));
    return outcome;
}

}  // namespace touchsim_test
