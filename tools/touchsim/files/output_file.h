// output_file.h - the one way a run writes a file: checked before the run,
// written whole at its end.
//
// Before the run, Prepare refuses an output that is a directory or device,
// that cannot be created or replaced, or that is the same file as an input
// or as another output. At the end, Write puts the content into a temporary
// file beside the output and renames it over the output, so a run that is
// interrupted leaves the old file or none, never half of one. An output of
// an OutputSet (output_set.h) is renamed only when the whole set is.
#pragma once

#include <string>
#include <vector>

#include "files/input_file.h"

namespace touchsim {

class OutputSet;

class OutputFile {
public:
    // `option` names the output in messages ("--json"). "-" is not a file:
    // standard output is the caller's to stream.
    OutputFile(std::string option, std::string path);

    const std::string& Option() const { return option_; }
    const std::string& Path() const { return path_; }
    bool Requested() const { return !path_.empty(); }
    bool IsStdout() const { return path_ == "-"; }
    bool IsFile() const { return Requested() && !IsStdout(); }

    // The checks above; `inputs` are the files the run reads, `others` the
    // other outputs (already prepared or not).
    bool Prepare(const std::vector<std::string>& inputs,
                 const std::vector<const OutputFile*>& others, std::string* error);
    // In a set: the content into its temporary file, renamed at the set's commit.
    bool Write(const std::string& content, std::string* error) const;
    OutputSet* Set() const { return set_; }
    // For an output written as the run goes (line_output.h): the file it
    // replaces and the mode it gets, once prepared.
    const std::string& Target() const { return target_; }
    mode_t Mode() const { return mode_; }

private:
    std::string option_;
    std::string path_;
    std::string target_;  // the file Write replaces: symbolic links followed
    mode_t mode_ = 0644;  // the new file's permissions
    OutputSet* set_ = nullptr;
    friend class OutputSet;
};

// The folder a path names a file in ("." for a bare name).
std::string FolderOf(const std::string& path);
// A temporary file beside `target`, open for writing, which a stop signal
// removes while an output set exists; -1 with errno on failure. Removed
// (or renamed, then forgotten: ForgetTemporary) by the caller.
int CreateTemporary(const std::string& target, std::string* temporary);
void RemoveTemporary(const std::string& temporary);
// The whole of `size` bytes; false with errno on failure.
bool WriteAll(int fd, const char* data, size_t size);

// Where `path` leads: the file itself when it exists (links followed), else
// its folder's real path and its name; "" when the folder does not exist.
std::string ResolvedPath(const std::string& path);

}  // namespace touchsim
