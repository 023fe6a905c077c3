// input_file.cpp - bounded reads of regular files.
#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace touchsim {
namespace {

// Loads a regular file into memory under a size limit, and identifies files by device and inode.
// The reader opens first, then checks type and size on the open descriptor, and only then reads in
// chunks. Errors become a message that starts with the path. The identity it can hand back has the
// same form as the one looked up by path, so the two can be compared.
const char* KindOfNonRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISFIFO(mode)) return "is a pipe";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity identity;
    // stat follows symbolic links, so a link and the file it leads to get the same identity. On
    // failure the default stays, with `exists` false, and such an identity equals nothing, not
    // even itself.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
}

bool ReadInputFile(const std::string& path, size_t maxBytes, std::string* text,
                   FileIdentity* identity, std::string* error) {
    // Non-blocking open: a FIFO with no writer must not hang the open itself.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // Asking the descriptor rather than the path ties the type, size and identity to the very file
    // that is read.
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        *error = path + ": cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + ": " + KindOfNonRegular(info.st_mode) + ", not a file";
        ok = false;
    } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        *error = path + ": is " + std::to_string(info.st_size) + " bytes long, more than the " +
                 std::to_string(maxBytes) + " a file may have";
        ok = false;
    }
    text->clear();
    // Read at most one byte more than allowed: a file that grows meanwhile is still refused.
    char buffer[65536];
    // The total is tested before each append, so `text` never outgrows the limit: with maxBytes
    // 100000, a 65536-byte chunk is kept and a following 40000-byte one is refused. After a
    // failure `text` may hold the earlier chunks.
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = path + ": cannot be read: " + std::strerror(errno);
            ok = false;
        } else if (got == 0) {
            break;
        } else if (text->size() + static_cast<size_t>(got) > maxBytes) {
            *error = path + ": is more than the " + std::to_string(maxBytes) +
                     " bytes a file may have";
            ok = false;
        } else {
            text->append(buffer, static_cast<size_t>(got));
        }
    }
    // `identity` may be null, and is left untouched on failure.
    if (ok && identity) {
        identity->exists = true;
        identity->device = info.st_dev;
        identity->inode = info.st_ino;
    }
    close(fd);
    return ok;
}

}  // namespace touchsim
