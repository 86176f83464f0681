#include "outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <streambuf>

namespace sim {

namespace {

std::string where(const std::string &path) {
    return path == "-" ? std::string("standard output") : path;
}

// The most symbolic links followed from a path that names no file, as the system follows.
constexpr int MAX_LINKS = 40;

std::string resolvedPath(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        return path;
    // A link to a file yet to be made: the file it will make.
    for (int i = 0; i < MAX_LINKS && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return (ec ? p : canonical).lexically_normal().string();
}

FileIdentity identityOf(const struct stat &st) {
    FileIdentity id;
    id.exists = true;
    id.device = S_ISCHR(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

// Why later cannot go where earlier goes (an output, or an input of the run).
std::string notApart(const NamedFile &later, const NamedFile &earlier, bool earlierIsInput) {
    if (earlierIsInput)
        return later.what + " cannot go to " + later.path + ": it is " +
               (later.path == earlier.path
                    ? earlier.what
                    : "the same file as " + earlier.what + " " + earlier.path);
    if (later.path == earlier.path)
        return later.what + " and " + earlier.what + " cannot both go to " + where(later.path);
    return later.what + " cannot go to " + where(later.path) + ": it is the same file as " +
           where(earlier.path) + " (" + earlier.what + ")";
}

// Two outputs on standard output mix even where it is a device.
bool oneFile(const std::string &a, const FileIdentity &ia, const std::string &b,
             const FileIdentity &ib) {
    return (a == "-" && b == "-") || ia.sameFileAs(ib);
}

} // namespace

FileIdentity FileIdentity::of(const std::string &path) {
    struct stat st;
    if ((path == "-" ? ::fstat(STDOUT_FILENO, &st) : ::stat(path.c_str(), &st)) == 0)
        return identityOf(st);
    FileIdentity id;
    id.resolved = resolvedPath(path);
    return id;
}

bool FileIdentity::sameFileAs(const FileIdentity &other) const {
    if (exists != other.exists)
        return false;
    if (exists)
        return !device && !other.device && dev == other.dev && ino == other.ino;
    return resolved == other.resolved;
}

// A stream buffer over a descriptor that keeps the errno of the first failed write and drops
// everything after it.
//
// A regular file that already holds data is not truncated when it is opened, so that a run
// refused before it writes leaves it as it was: it is cut to nothing at its first write-out (or
// at its close, when nothing was written), before the first byte of this run goes in. So the
// file never holds this run's bytes followed by an older run's, wherever the run is stopped (a
// signal, the file size limit): it holds the old contents whole, or only what this run wrote.
// From the first write-out on, the file holds exactly what was written.
class OutputFile::Buffer final : public std::streambuf {
  public:
    // staleSize: the size of the file's old contents, to be cut before the first write-out.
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

    // Closes the file as it was found: nothing written out, nothing cut.
    void abandon() {
        if (fd_ >= 0 && owned_)
            ::close(fd_);
        fd_ = -1;
        setp(data_, data_ + sizeof data_);
    }

    void closeFile() {
        if (fd_ < 0)
            return;
        flushOut();
        cutStaleContents();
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
    // A failed write-out fails the flush, so that a stream's state tells a writer it failed.
    int sync() override { return flushOut() ? 0 : -1; }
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
        if (left > 0)
            cutStaleContents();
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
        }
    }

    void fail(int error) {
        if (error_ == 0)
            error_ = error;
    }

    // Drops the old contents before anything is written over them; when they cannot be dropped,
    // nothing is written (the file keeps them whole) and the output has failed.
    void cutStaleContents() {
        if (staleSize_ > 0) {
            int r;
            do
                r = ::ftruncate(fd_, 0);
            while (r != 0 && errno == EINTR);
            if (r != 0)
                fail(errno);
        }
        staleSize_ = 0;
    }

    int fd_;
    bool owned_;
    off_t staleSize_;
    int error_ = 0;
    char data_[64 * 1024];
};

OutputFile::OutputFile(std::string what, std::string path)
    : what_(std::move(what)), path_(std::move(path)) {
    int fd = STDOUT_FILENO;
    off_t staleSize = 0;
    if (isStandardOutput()) {
        identity_ = FileIdentity::of(path_);
    } else {
        auto refuse = [&]() {
            return OutputError("cannot write " + what_ + " to " + path_ + ": " +
                               std::strerror(errno));
        };
        // Without O_TRUNC: see Buffer. Made here if it is missing, so that abandon() can take
        // it away again.
        do
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        created_ = fd >= 0;
        while (fd < 0 && (errno == EEXIST || errno == EINTR))
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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
        identity_ = identityOf(st);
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

void OutputFile::abandon() {
    buffer_->abandon();
    if (created_)
        ::unlink(path_.c_str());
    created_ = false;
}

void OutputFiles::addInput(const std::string &what, const std::string &path) {
    inputs_.push_back(Input{NamedFile{what, path}, FileIdentity::of(path)});
}

void OutputFiles::checkApart(const std::vector<NamedFile> &outputs) const {
    std::vector<FileIdentity> ids;
    for (const NamedFile &o : outputs) {
        const FileIdentity id = FileIdentity::of(o.path);
        for (const Input &in : inputs_)
            if (id.sameFileAs(in.identity))
                throw OutputError(notApart(o, in.file, true));
        for (const std::unique_ptr<OutputFile> &f : files_)
            if (oneFile(o.path, id, f->path(), f->identity()))
                throw OutputError(notApart(o, NamedFile{f->what(), f->path()}, false));
        for (size_t i = 0; i < ids.size(); ++i)
            if (oneFile(o.path, id, outputs[i].path, ids[i]))
                throw OutputError(notApart(o, outputs[i], false));
        ids.push_back(id);
    }
}

void OutputFiles::checkOutsideRoot(const std::vector<NamedFile> &outputs,
                                   const std::string &root) const {
    if (root.empty())
        return;
    const std::string inside = resolvedPath(root);
    for (const NamedFile &o : outputs) {
        std::string path = o.path;
        if (o.path == "-") {
            // Standard output where it is a file: the file it is open on.
            struct stat st;
            std::error_code ec;
            if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            path = std::filesystem::read_symlink("/proc/self/fd/1", ec).string();
            if (ec || path.empty() || path[0] != '/')
                continue;
        }
        const std::string resolved = resolvedPath(path);
        if (resolved == inside || resolved.rfind(inside == "/" ? "/" : inside + "/", 0) == 0)
            throw OutputError(o.what + " cannot go to " + where(o.path) +
                              (o.path == "-" ? " (" + path + ")" : std::string()) +
                              ": it lies in the semihosting root " + root +
                              ", where the guest can write");
    }
}

void OutputFiles::checkApartFromStandardError(const std::vector<NamedFile> &outputs) const {
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0)
        return;
    const FileIdentity err = identityOf(st);
    for (const NamedFile &o : outputs)
        if (FileIdentity::of(o.path).sameFileAs(err))
            throw OutputError(o.what + " cannot go to " + where(o.path) +
                              ": it is the same file as standard error");
}

OutputFile &OutputFiles::open(const std::string &what, const std::string &path) {
    // Before the file is opened: an output opened over another file cuts it at its close.
    checkApart({NamedFile{what, path}});
    files_.push_back(std::make_unique<OutputFile>(what, path));
    return *files_.back();
}

OutputFile *OutputFiles::standardOutput() const {
    for (const std::unique_ptr<OutputFile> &f : files_)
        if (f->isStandardOutput())
            return f.get();
    return nullptr;
}

void OutputFiles::abandon() {
    for (const std::unique_ptr<OutputFile> &f : files_)
        f->abandon();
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
