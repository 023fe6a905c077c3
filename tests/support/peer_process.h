// Starting a helper program of the test suite (one of build/bin) as a process
// of its own, and waiting for it to end.
//
// In a cross build ctest runs every test program through an emulator
// (CMAKE_CROSSCOMPILING_EMULATOR). A program running under user-mode
// emulation cannot start another program of the target by itself: without a
// binfmt registration the kernel refuses to exec it. ctest therefore passes
// the emulator's command line in CE_PEER_EMULATOR (its words separated by
// '|', see touch_add_test in tests/CMakeLists.txt), and a helper program is
// started through that command. Unset or empty (host builds): the helper is
// started directly.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

constexpr char kPeerEmulatorVariable[] = "CE_PEER_EMULATOR";
constexpr char kPeerEmulatorSeparator = '|';

// The program `name` in the folder of the running test program. Under
// user-mode emulation /proc/self/exe names the emulated program, not the
// emulator.
inline std::string ProgramBesideThisOne(const std::string& name) {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const std::string self(path, length > 0 ? static_cast<size_t>(length) : 0);
    return self.substr(0, self.rfind('/') + 1) + name;
}

// The words of the emulator command that starts helper programs; none when
// the test program runs natively. Empty words (doubled separators) are
// dropped.
inline std::vector<std::string> PeerEmulator() {
    std::vector<std::string> words;
    const char* value = std::getenv(kPeerEmulatorVariable);
    if (!value) return words;
    std::string word;
    for (const char* c = value;; ++c) {
        if (*c == kPeerEmulatorSeparator || *c == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    return words;
}

// One helper process, started by the constructor. A failure to start is a
// test failure; a program that cannot be executed ends with code 127.
class PeerProcess {
public:
    // Starts `program` with `args` (argv[1] on) and this process's environment.
    PeerProcess(const std::string& program, std::vector<std::string> args) {
        Start(program, std::move(args), nullptr);
    }
    // Starts `program` with `args` and exactly the environment `env` ("NAME=value").
    PeerProcess(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
        Start(program, std::move(args), &env);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The helper's process id. Under user-mode emulation the emulator runs the
    // helper in its own process, so this is the helper's getpid() as well.
    pid_t pid() const { return pid_; }

    // Waits for the helper to end: its exit code, or 1000 + the signal that
    // ended it; -1 when it never started.
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

private:
    void Start(const std::string& program, std::vector<std::string> args, std::vector<std::string>* env) {
        std::vector<std::string> words = PeerEmulator();
        words.push_back(program);
        words.insert(words.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (env) {
            for (std::string& entry : *env) envp.push_back(&entry[0]);
            envp.push_back(nullptr);
        }
        // posix_spawnp: an emulator given by name alone is looked up in PATH;
        // a helper's path always has a slash and is taken as it is.
        const int rc = posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), env ? envp.data() : environ);
        EXPECT_EQ(0, rc) << "cannot start " << argv[0] << ": " << std::strerror(rc);
        if (rc != 0) pid_ = -1;
    }

    pid_t pid_ = -1;
};

}  // namespace test_support
