// output_file.cpp - checked, whole, atomically replaced outputs.
#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/output_set.h"

namespace touchsim {
// Checks output paths before a run and later replaces each output through a temporary file in the
// same folder. Prepare must succeed before Write, because it settles the resolved target and the
// permissions that Write uses. Write fills the temporary file, then either renames it over the
// target or, for a member of a set, hands it to the set to rename later. The helpers for temporary
// names, full writes and path resolution also serve code outside the class, and they report
// failure through errno, which is why it is saved around cleanup calls.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // The root keeps its slash: "/a" gives "/", while "x/a" gives "x".
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Identity catches hard links and symbolic links, but needs both files to exist. Resolved paths
// cover outputs not yet created, such as "a.json" and "./a.json".
bool SameFile(const std::string& a, const std::string& b) {
    if (IdentityOf(a) == IdentityOf(b)) return true;
    const std::string ra = ResolvedPath(a);
    return !ra.empty() && ra == ResolvedPath(b);
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int CreateTemporary(const std::string& target, std::string* temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = RegisteredTemporaryName(target);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        // Forgetting the name may change errno, which both the test below and the caller rely on.
        const int error = errno;
        ForgetTemporary(name);
        errno = error;
        // Only a name already taken is worth another try with a new suffix; other errors would
        // just repeat.
        if (error != EEXIST) return -1;
    }
    return -1;
}

// Unlinked before it is forgotten, so a stop between the two steps still finds the name
// registered.
void RemoveTemporary(const std::string& temporary) {
    unlink(temporary.c_str());
    ForgetTemporary(temporary);
}

bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

std::string ResolvedPath(const std::string& path) {
    const std::string whole = RealPath(path);
    if (!whole.empty()) return whole;
    const std::string folder = RealPath(FolderOf(path));
    if (folder.empty()) return std::string();
    // The root already ends in a slash, so none is added after it.
    return (folder == "/" ? folder : folder + "/") + NameOf(path);
}

OutputFile::OutputFile(std::string option, std::string path)
    : option_(std::move(option)), path_(std::move(path)) {}

bool OutputFile::Prepare(const std::vector<std::string>& inputs,
                         const std::vector<const OutputFile*>& others, std::string* error) {
    if (!IsFile()) return true;
    const std::string where = option_ + " " + path_ + ": ";
    if (path_.back() == '/') {
        *error = where + "names a folder, not a file";
        return false;
    }
    for (const std::string& input : inputs) {
        if (SameFile(path_, input)) {
            *error = where + "is an input of the run (" + input + "); it would be overwritten";
            return false;
        }
    }
    // `others` must not contain this output itself, or it would be refused as its own duplicate.
    for (const OutputFile* other : others) {
        if (other->IsFile() && SameFile(path_, other->Path())) {
            *error = where + "is also the output of " + other->Option();
            return false;
        }
    }
    target_ = ResolvedPath(path_);
    if (target_.empty()) {
        *error = where + "its folder does not exist";
        return false;
    }
    struct stat info {};
    mode_ = NewFileMode();
    if (stat(target_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            *error = where + (S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file") +
                     "; an output must be a file";
            return false;
        }
        // Renaming needs permission on the folder only, so without this test a read-only file
        // would be replaced.
        if (access(target_.c_str(), W_OK) != 0) {
            *error = where + "is not writable";
            return false;
        }
        // A replaced file keeps its permission bits; the mask drops the file type from st_mode.
        mode_ = info.st_mode & 07777;
    }
    // The folder must take a new file: Write puts the content there first.
    std::string temporary;
    const int fd = CreateTemporary(target_, &temporary);
    if (fd < 0) {
        *error = where + "cannot be written: " + std::strerror(errno);
        return false;
    }
    close(fd);
    RemoveTemporary(temporary);
    return true;
}

bool OutputFile::Write(const std::string& content, std::string* error) const {
    if (!IsFile()) return true;
    const std::string where = option_ + " " + path_ + ": ";
    std::string temporary;
    const int fd = CreateTemporary(target_, &temporary);
    if (fd < 0) {
        *error = where + "cannot be written: " + std::strerror(errno);
        if (set_) set_->Failed(*this, *error);
        return false;
    }
    // The temporary file starts as 0600, and fchmod, unlike the mode given to open, is not cut
    // down by the umask.
    bool ok = fchmod(fd, mode_) == 0 && WriteAll(fd, content.data(), content.size());
    const int writeErrno = errno;
    // close comes first in the expression so that it runs even after a failed write; its own
    // failure also fails the output.
    ok = close(fd) == 0 && ok;
    if (ok && set_) {
        // From here the set owns the temporary file, and the target stays unchanged until the set
        // commits.
        set_->Staged(*this, temporary);
        return true;
    }
    if (ok && rename(temporary.c_str(), target_.c_str()) == 0) {
        ForgetTemporary(temporary);
        return true;
    }
    *error = where + "cannot be written: " + std::strerror(ok ? errno : writeErrno);
    // Done after the message is built, because unlink could overwrite the errno of a failed
    // rename.
    RemoveTemporary(temporary);
    if (set_) set_->Failed(*this, *error);
    return false;
}

}  // namespace touchsim
