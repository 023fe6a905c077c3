// output_set.h - the outputs of one command written as a set: all of them
// or none.
//
// Each output of the set is written into a temporary file beside it
// (OutputFile::Write, StreamedFile::Commit); Commit then renames every one
// over its output together, with the stop signals held back meanwhile, or
// renames none of them: when one could not be written, or a rename fails
// (the outputs already renamed are put back from links to their earlier
// files), the earlier outputs stay as they were and every temporary file
// is removed. An output left out of the new set (Omit: a sweep's .reg when
// no combination qualifies) loses its earlier file in the same commit.
//
// While a set exists, a stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// removes its temporary files and ends the process as the signal would have
// (a signal during the commit itself takes effect once the commit is done).
// Only SIGKILL, or the machine stopping, can leave a temporary file behind.
//
// Lock() keeps two processes of this machine from writing the same output
// at once: each output's resolved path is claimed as a name in the
// abstract socket namespace, which the kernel gives back when the process
// ends, however it ends, so no lock file is ever left behind.
#pragma once

#include <string>
#include <vector>

#include "files/output_file.h"

namespace touchsim {

class OutputSet {
public:
    OutputSet();
    ~OutputSet();  // what was not committed removed; the locks given back
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // A file output joins the set (standard output and unrequested outputs
    // stay out of it); its writes then go through the set.
    void Add(OutputFile& output);
    // Each output claimed for this process; false with the output that
    // another process is writing. The outputs must be prepared.
    bool Lock(std::string* error);

    // The output's earlier file is removed at the commit, instead of being
    // replaced.
    void Omit(const OutputFile& output);
    // Every output renamed into place, or none; false with a message for
    // each output that could not be written and, if some could, why they
    // were not renamed either.
    bool Commit(std::vector<std::string>* errors);

    // For OutputFile and StreamedFile: a new temporary file's name beside
    // `output`, which a stop removes; the file written there (or not).
    std::string TemporaryName(const OutputFile& output);
    void Staged(const OutputFile& output, const std::string& temporary);
    void Failed(const OutputFile& output, const std::string& error);

private:
    struct Member {
        OutputFile* output = nullptr;
        std::string temporary;  // written, to be renamed over the output
        std::string error;      // why it could not be written
        bool omitted = false;
        int lock = -1;
    };
    Member* Find(const OutputFile& output);
    bool Rename(std::vector<std::string>* errors);

    std::vector<Member> members_;
    bool handlers_ = false;
};

// A temporary file's name beside `target` ("DIR/.NAME.XXXXXX"), kept where a
// stop signal removes the file, while an output set exists, until Forget.
std::string RegisteredTemporaryName(const std::string& target);
void ForgetTemporary(const std::string& path);

}  // namespace touchsim
