// The files bootsim's outputs write (the trace, and any other output an observer writes), and
// standard output. They are written with write(2), so that a failed write keeps the system's
// reason, and checked at the end of the run, so that output that did not reach its file fails
// the run and says why.
#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// An output that cannot be opened: "cannot write the trace to PATH: REASON".
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that a run names: what it is in messages ("the trace", "the image") and its path ("-":
// standard output).
struct NamedFile {
    std::string what;
    std::string path;
};

// Which file a path names, for telling whether two paths name one file: its device and inode
// where it exists, else the path made absolute with its symbolic links resolved (those of its
// folders, and the link it is itself, as far as they lead). "-" is the file standard output is
// open on.
struct FileIdentity {
    bool exists = false;
    bool device = false; // a character device (/dev/null, a terminal): any number may write to it
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved; // where it does not exist

    static FileIdentity of(const std::string &path);
    // Whether writing to both would mix two outputs in one file (a device never does).
    bool sameFileAs(const FileIdentity &other) const;
};

class OutputFile {
  public:
    // Opens path for writing, created if missing; "-" is standard output. A regular file keeps
    // its old contents until the first write-out (or the close), which first cuts them away:
    // the file never holds this run's bytes before an older run's. `what` names the output in
    // messages ("the trace"). Throws OutputError.
    OutputFile(std::string what, std::string path);
    // Flushes and closes, without a report (call close() for one).
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Buffered; after a failed write, what follows is dropped.
    std::ostream &stream() { return *stream_; }
    const std::string &what() const { return what_; }
    const std::string &path() const { return path_; }
    bool isStandardOutput() const { return path_ == "-"; }
    // The file it writes to, as it was opened.
    const FileIdentity &identity() const { return identity_; }

    // Writes out what is buffered; false once any write has failed.
    bool flush();
    bool failed() const;
    // "" or, after a failed write, "writing the trace to PATH failed: REASON" (the first
    // failure's reason).
    std::string error() const;
    // Flushes and closes the file (standard output is flushed only); returns error(). Later
    // calls return the same.
    std::string close();
    // For a run refused before it wrote anything: closes the file as it was found (old contents
    // kept, nothing written), and removes it when this output made it. What is written to the
    // stream later is dropped.
    void abandon();

  private:
    class Buffer;
    std::string what_;
    std::string path_;
    FileIdentity identity_;
    bool created_ = false;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

// The output files of one run, opened as the options ask and checked together at its end. No two
// of them may be one file, and none may be a file the run reads (the image): writing one would
// destroy the other.
class OutputFiles {
  public:
    // A file the run reads, which no output may be.
    void addInput(const std::string &what, const std::string &path);
    // Refuses the outputs a run is about to open, before any is: throws OutputError, naming both
    // files, when two of them are one file (two "-" among them) or one is an input.
    void checkApart(const std::vector<NamedFile> &outputs) const;
    // Refuses outputs (OutputError, naming the output and the root) that lie beneath the
    // semihosting root, after every symbolic link of their paths, where the guest could write
    // into them. "-" is the file standard output is open on. root empty: none.
    void checkOutsideRoot(const std::vector<NamedFile> &outputs, const std::string &root) const;
    // Refuses outputs (OutputError) that are the file standard error is open on, which the run's
    // messages would be mixed into; a device (a terminal, /dev/null) is shared.
    void checkApartFromStandardError(const std::vector<NamedFile> &outputs) const;
    // Opens one (see OutputFile). A file that an output opened before or an input is throws
    // OutputError, as checkApart does.
    OutputFile &open(const std::string &what, const std::string &path);
    // The output that took standard output, or nullptr.
    OutputFile *standardOutput() const;
    // Closes each file; the error of each that failed, in the order they were opened.
    std::vector<std::string> close();
    // Abandons each file (see OutputFile::abandon), for a run refused after some were opened.
    void abandon();

  private:
    struct Input {
        NamedFile file;
        FileIdentity identity;
    };
    std::vector<Input> inputs_;
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later takes one of them: a
// closed standard output or error is replaced by /dev/null opened for reading only, so that
// writing to it still fails ("Bad file descriptor") as writing to the closed one would.
void reserveStandardDescriptors();

} // namespace sim
