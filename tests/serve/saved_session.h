// A saved session as the page downloads it: a tar archive of one folder
// with the scenario, its files and the session's JSON lines.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <string>

namespace bench_test {

// The archive's files by their names within its folder; empty when it is no archive.
inline std::map<std::string, std::string> FilesOfArchive(const std::string& bytes,
                                                         std::string* folder = nullptr) {
    std::map<std::string, std::string> files;
    struct archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        struct archive_entry* entry;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            std::string path = archive_entry_pathname(entry);
            const size_t slash = path.find('/');
            if (folder) *folder = path.substr(0, slash);
            std::string text(static_cast<size_t>(archive_entry_size(entry)), '\0');
            if (!text.empty()) archive_read_data(a, &text[0], text.size());
            files[path.substr(slash + 1)] = text;
        }
    }
    archive_read_free(a);
    return files;
}

}  // namespace bench_test
