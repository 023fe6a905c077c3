// input_file.h - reading an input file (a scenario, a .reg file) whole, with
// the checks that keep a bad path from hanging or flooding the run: only a
// regular file, of a bounded size. Also a file's identity, so an output never
// names an input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace touchsim {

// Device and inode of an existing file; `exists` false when there is none.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

FileIdentity IdentityOf(const std::string& path);

// Reads the regular file `path` whole. Fails with "PATH: reason" for a
// missing or unreadable file, a directory, a device or pipe, and a file larger
// than `maxBytes`.
bool ReadInputFile(const std::string& path, size_t maxBytes, std::string* text,
                   FileIdentity* identity, std::string* error);

}  // namespace touchsim
