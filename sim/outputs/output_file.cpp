#include "outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

namespace sim {

namespace {

std::string where(const std::string &path) {
    return path == "-" ? std::string("standard output") : path;
}

} // namespace

// A stream buffer over a descriptor that keeps the errno of the first failed write and drops
// everything after it.
//
// A regular file that already holds data is not truncated when it is opened: it is written over
// and cut to what has been written at its first write-out (or at its close, when nothing was
// written). On ext4 truncating a file with data waits on the journal while its blocks are freed,
// and closing a file that was cut to zero starts writing its new data out to the disk
// (auto_da_alloc): a fraction of a millisecond to milliseconds for each small output. An output
// no longer than the file it replaces is now never truncated. From the first write-out on, the
// file holds exactly what was written.
class OutputFile::Buffer final : public std::streambuf {
  public:
    // staleSize: the size of the file's old contents, to be cut at the first write-out.
    Buffer(int fd, bool owned, off_t staleSize) : fd_(fd), owned_(owned), staleSize_(staleSize) {
        setp(data_, data_ + sizeof data_);
    }
    ~Buffer() override { closeFile(); }

    int error() const { return error_; }

    bool flushOut() {
        const size_t pending = static_cast<size_t>(pptr() - pbase());
        writeAll(pbase(), pending);
        setp(data_, data_ + sizeof data_);
        return error_ == 0;
    }

    void closeFile() {
        if (fd_ < 0)
            return;
        flushOut();
        cutStaleTail();
        if (owned_ && ::close(fd_) != 0 && errno != EINTR)
            fail(errno);
        fd_ = -1;
    }

  protected:
    int_type overflow(int_type c) override {
        flushOut();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        flushOut();
        return 0;
    }
    // A block at least as large as the buffer goes to the file as it is, in one write.
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        if (static_cast<size_t>(n) < sizeof data_)
            return std::streambuf::xsputn(s, n);
        flushOut();
        writeAll(s, static_cast<size_t>(n));
        return n;
    }

  private:
    void writeAll(const char *p, size_t left) {
        const bool wrote = left > 0;
        while (left > 0 && error_ == 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(n < 0 ? errno : EIO);
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
            written_ += n;
        }
        if (wrote)
            cutStaleTail();
    }

    void fail(int error) {
        if (error_ == 0)
            error_ = error;
    }

    // Drops what is left of the old contents past what has been written (also after a failed
    // write, so that none of them pass for this run's output).
    void cutStaleTail() {
        if (staleSize_ > written_) {
            int r;
            do
                r = ::ftruncate(fd_, written_);
            while (r != 0 && errno == EINTR);
            if (r != 0)
                fail(errno);
        }
        staleSize_ = 0;
    }

    int fd_;
    bool owned_;
    off_t staleSize_;
    off_t written_ = 0;
    int error_ = 0;
    char data_[64 * 1024];
};

OutputFile::OutputFile(std::string what, std::string path)
    : what_(std::move(what)), path_(std::move(path)) {
    int fd = STDOUT_FILENO;
    off_t staleSize = 0;
    if (!isStandardOutput()) {
        auto refuse = [&]() {
            return OutputError("cannot write " + what_ + " to " + path_ + ": " +
                               std::strerror(errno));
        };
        // Without O_TRUNC: see Buffer.
        do
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw refuse();
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const OutputError e = refuse();
            ::close(fd);
            throw e;
        }
        if (S_ISREG(st.st_mode))
            staleSize = st.st_size;
    }
    buffer_ = std::make_unique<Buffer>(fd, !isStandardOutput(), staleSize);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() = default;

bool OutputFile::flush() {
    return buffer_->flushOut();
}

bool OutputFile::failed() const {
    return buffer_->error() != 0;
}

std::string OutputFile::error() const {
    if (!failed())
        return std::string();
    return "writing " + what_ + " to " + where(path_) +
           " failed: " + std::strerror(buffer_->error());
}

std::string OutputFile::close() {
    buffer_->closeFile();
    return error();
}

OutputFile &OutputFiles::open(const std::string &what, const std::string &path) {
    if (path == "-")
        if (OutputFile *taken = standardOutput())
            throw OutputError(what + " and " + taken->what() +
                              " cannot both go to standard output");
    files_.push_back(std::make_unique<OutputFile>(what, path));
    return *files_.back();
}

OutputFile *OutputFiles::standardOutput() const {
    for (const std::unique_ptr<OutputFile> &f : files_)
        if (f->isStandardOutput())
            return f.get();
    return nullptr;
}

std::vector<std::string> OutputFiles::close() {
    std::vector<std::string> errors;
    for (const std::unique_ptr<OutputFile> &f : files_) {
        std::string e = f->close();
        if (!e.empty())
            errors.push_back(e);
    }
    return errors;
}

void reserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int got = ::open("/dev/null", O_RDONLY);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

} // namespace sim
