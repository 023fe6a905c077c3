// line_output.cpp - whole lines to standard output and to streamed files.
#include "files/line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output_set.h"

namespace touchsim {
namespace {

// The most a batch of lines takes: what a pipe takes in one piece
// (PIPE_BUF), so a reader never gets part of a batch.
const size_t kBatchBytes = 4096;
// What a streamed file gathers before it writes.
const size_t kFileBuffer = 64 * 1024;

}  // namespace

void StdoutLines::Write(std::string_view lines, bool mayWait) {
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_.size() + lines.size() > kBatchBytes) WritePending();
    pending_ += lines;
    if (lineByLine_ || !mayWait) WritePending();
}

// The lines in one write() where the output takes them whole (a pipe takes
// up to PIPE_BUF at once), after whatever standard output's own buffer holds.
void StdoutLines::WritePending() {
    if (std::fflush(stdout) != 0) failed_ = true;
    size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    pending_.clear();
}

bool StdoutLines::Flush() {
    std::lock_guard<std::mutex> hold(lock_);
    WritePending();
    return !failed_;
}

StreamedFile::StreamedFile(const OutputFile& output) : output_(output) {}

StreamedFile::~StreamedFile() {
    if (fd_ >= 0) close(fd_);
    if (!named_.empty()) RemoveTemporary(named_);
}

std::string StreamedFile::Failure(int error) const {
    return output_.Option() + " " + output_.Path() + ": cannot be written: " + std::strerror(error);
}

bool StreamedFile::Open(std::string* error) {
    fd_ = open(FolderOf(output_.Target()).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0) fd_ = CreateTemporary(output_.Target(), &named_);
    if (fd_ >= 0) return true;
    *error = Failure(errno);
    return false;
}

void StreamedFile::Write(std::string_view lines, bool mayWait) {
    (void)mayWait;
    buffer_ += lines;
    if (buffer_.size() >= kFileBuffer) Drain();
}

bool StreamedFile::Drain() {
    if (errno_ == 0 && !WriteAll(fd_, buffer_.data(), buffer_.size())) errno_ = errno ? errno : EIO;
    buffer_.clear();
    return errno_ == 0;
}

// A name for the unnamed file beside the output.
bool StreamedFile::Name(std::string* temporary) {
    char fd[32];
    std::snprintf(fd, sizeof fd, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = RegisteredTemporaryName(output_.Target());
        if (linkat(AT_FDCWD, fd, AT_FDCWD, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        const int error = errno;
        ForgetTemporary(*temporary);
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

bool StreamedFile::Commit(std::string* error) {
    if (fd_ < 0) return false;
    bool ok = Drain() && fchmod(fd_, output_.Mode()) == 0;
    int failure = errno_ ? errno_ : errno;
    std::string temporary = named_;
    if (ok && named_.empty()) {
        ok = Name(&temporary);
        failure = errno;
        if (ok) named_ = temporary;  // removed when the rename fails
    }
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && output_.Set()) {
        output_.Set()->Staged(output_, temporary);  // renamed with the rest of its set
        named_.clear();
        return true;
    }
    if (ok && rename(temporary.c_str(), output_.Target().c_str()) == 0) {
        ForgetTemporary(temporary);
        named_.clear();
        return true;
    }
    *error = Failure(ok ? errno : failure);
    if (output_.Set()) output_.Set()->Failed(output_, *error);
    return false;
}

}  // namespace touchsim
