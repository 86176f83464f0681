#include "outputs/output_file.h"

#include <fcntl.h>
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
class OutputFile::Buffer final : public std::streambuf {
  public:
    Buffer(int fd, bool owned) : fd_(fd), owned_(owned) { setp(data_, data_ + sizeof data_); }
    ~Buffer() override { closeFile(); }

    int error() const { return error_; }

    bool flushOut() {
        const char *p = pbase();
        size_t left = static_cast<size_t>(pptr() - pbase());
        while (left > 0 && error_ == 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        setp(data_, data_ + sizeof data_);
        return error_ == 0;
    }

    void closeFile() {
        if (fd_ < 0)
            return;
        flushOut();
        if (owned_ && ::close(fd_) != 0 && error_ == 0 && errno != EINTR)
            error_ = errno;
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

  private:
    int fd_;
    bool owned_;
    int error_ = 0;
    char data_[64 * 1024];
};

OutputFile::OutputFile(std::string what, std::string path)
    : what_(std::move(what)), path_(std::move(path)) {
    int fd = STDOUT_FILENO;
    if (!isStandardOutput()) {
        do
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw OutputError("cannot write " + what_ + " to " + path_ + ": " +
                              std::strerror(errno));
    }
    buffer_ = std::make_unique<Buffer>(fd, !isStandardOutput());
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
