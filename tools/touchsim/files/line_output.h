// line_output.h - where whole lines go as a run makes them: standard output,
// or an output file written as the run goes.
//
// Standard output gets whole lines only, so a run killed midway never leaves
// a line cut off there: each line at once when `lineByLine` (a run on the
// real clock, a terminal); else lines that may wait (sample lines) gather
// into batches of up to what a pipe takes in one write, which go out at the
// latest with the next line that may not.
//
// A streamed file fills an unnamed file in the output's folder (O_TMPFILE),
// so a run killed midway leaves nothing behind, and Commit gives it a
// temporary name there and renames it over the output: the output is the old
// file or the whole new one, never half of one. Where the folder's file
// system has no unnamed files, a named temporary file serves, which a run
// killed midway leaves behind.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "files/output_file.h"

namespace touchsim {

class LineOutput {
public:
    virtual ~LineOutput() = default;
    // `lines`: whole lines with their newlines; `mayWait`: they may go out
    // with later ones.
    virtual void Write(std::string_view lines, bool mayWait) = 0;
};

class StdoutLines : public LineOutput {
public:
    explicit StdoutLines(bool lineByLine) : lineByLine_(lineByLine) {}
    void Write(std::string_view lines, bool mayWait) override;
    // Writes what waits; false when a write to standard output ever failed.
    bool Flush();

private:
    void WritePending();  // the lock held

    std::mutex lock_;
    bool lineByLine_;
    std::string pending_;  // whole lines not yet written
    bool failed_ = false;
};

class StreamedFile : public LineOutput {
public:
    // `output` prepared (OutputFile::Prepare) and a file.
    explicit StreamedFile(const OutputFile& output);
    ~StreamedFile() override;  // a file not committed is removed
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // False with "--json FILE: cannot be written: reason".
    bool Open(std::string* error);
    void Write(std::string_view lines, bool mayWait) override;
    // Everything written, the file given the output's name.
    bool Commit(std::string* error);

private:
    bool Drain();  // the buffer into the file
    std::string Failure(int error) const;
    bool Name(std::string* temporary);

    const OutputFile& output_;
    int fd_ = -1;
    std::string named_;  // the named temporary file, where unnamed ones cannot be made
    std::string buffer_;
    int errno_ = 0;  // the first write's failure
};

}  // namespace touchsim
