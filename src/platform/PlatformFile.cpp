/*
 * Wraps Linux descriptors, kernel asynchronous I/O and a few path, temporary-file and clock
 * services, reporting failure through return values such as false, -1 or an empty string. File
 * owns one descriptor, with -1 meaning closed, and its positioned transfers carry their own
 * offsets instead of using the shared file position. AsyncTransfer borrows a File and a buffer: a
 * start call records the request, and wait collects the result and finishes a short write through
 * File::write_at. Both borrowed objects must therefore outlive the transfer, and wait must come
 * before the next start.
 */
#include "platform/PlatformFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pl {

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed first, since overwriting fd_ would leak it; the self test
        // keeps an object from closing the descriptor it is about to keep.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::open(const std::string& path, Mode mode) {
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::ReadOnly: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
        case Mode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // A signal can interrupt open before it finishes, for example on a slow device; that is no
    // real failure, so the call is repeated.
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat st {};
    // Linux lets a directory be opened read-only, so the type is checked afterwards and a
    // directory counts as a failed open.
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    return true;
}

bool File::set_direct(bool on) {
    if (fd_ < 0) return false;
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_DIRECT is changed.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0) return false;
    return fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

AsyncTransfer::~AsyncTransfer() {
    // The kernel may still be using the caller's buffer, so the pending transfer is collected
    // before its context is destroyed. This can block, and can still write through file_.
    wait();
    if (ctx_ != 0) syscall(SYS_io_destroy, ctx_);
}

bool AsyncTransfer::start_write(File& f, uint64_t offset, const void* buf, size_t n) {
    return start(f, offset, const_cast<void*>(buf), n, true);
}

bool AsyncTransfer::start_read(File& f, uint64_t offset, void* buf, size_t n) { return start(f, offset, buf, n, false); }

bool AsyncTransfer::start(File& f, uint64_t offset, void* buf, size_t n, bool write) {
    // A second start is refused while one is pending, because the fields below describe a single
    // transfer. The kernel's offset is signed, hence the upper bound.
    if (pending_ || !f.is_open() || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    // The context is created on first use, with room for one event, and kept for later transfers
    // until destruction.
    if (ctx_ == 0) {
        aio_context_t ctx = 0;
        if (syscall(SYS_io_setup, 1, &ctx) != 0) return false;
        ctx_ = ctx;
    }
    iocb cb{};
    cb.aio_fildes = uint32_t(f.fd());
    cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
    cb.aio_buf = reinterpret_cast<uint64_t>(buf);
    cb.aio_nbytes = n;
    cb.aio_offset = int64_t(offset);
    // The kernel copies the control block during io_submit, so cb may live on this stack frame;
    // the data buffer is not copied.
    iocb* list[1] = {&cb};
    long r;
    do {
        r = syscall(SYS_io_submit, ctx_, 1, list);
    } while (r < 0 && errno == EINTR);
    // io_submit returns the number of requests accepted. State is recorded only after acceptance,
    // so a refused start leaves nothing for wait to collect.
    if (r != 1) return false;
    pending_ = true;
    write_ = write;
    // Only the address is kept, so the File must not be moved or destroyed before wait returns.
    file_ = &f;
    offset_ = offset;
    buf_ = buf;
    n_ = n;
    return true;
}

int64_t AsyncTransfer::wait() {
    if (!pending_) return 0;
    io_event ev{};
    long r;
    do {
        // A minimum of one event and a null timeout make this block until the transfer completes.
        r = syscall(SYS_io_getevents, ctx_, 1, 1, &ev, nullptr);
    } while (r < 0 && errno == EINTR);
    pending_ = false;
    if (r != 1 || ev.res < 0) return -1;
    const size_t done = size_t(ev.res);
    // A short read is returned as it is, since it can simply mean end of file. For a write of 8192
    // bytes with 4096 done, the remaining 4096 go to offset_ + 4096 and the result is 8192.
    if (!write_ || done >= n_) return int64_t(done);
    // A short write: the rest the usual way.
    if (!file_->write_at(offset_ + done, static_cast<const unsigned char*>(buf_) + done, n_ - done)) return -1;
    return int64_t(n_);
}

void File::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marking the descriptor closed makes a repeated close harmless; otherwise a number since
        // reused by another open could be closed.
        fd_ = -1;
    }
}

int64_t File::read_some_at(uint64_t offset, void* buf, size_t n) const {
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    size_t done = 0;
    auto* p = static_cast<unsigned char*>(buf);
    while (done < n) {
        // pread leaves the file position alone, and each round resumes after the bytes already
        // received.
        ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero means end of file, so the count so far is returned as a short read rather than an
        // error.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

bool File::read_at(uint64_t offset, void* buf, size_t n) const {
    // Both an error (-1) and a short count differ from n, so either gives false; the buffer may
    // then be partly filled.
    return read_some_at(offset, buf, n) == static_cast<int64_t>(n);
}

bool File::write_at(uint64_t offset, const void* buf, size_t n) {
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    size_t done = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (done < n) {
        ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without progress the loop would not end, so zero counts as failure. Bytes written in
        // earlier rounds stay in the file.
        if (r == 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool File::truncate(uint64_t size) {
    // ftruncate also extends: a larger size adds a range that reads as zeros.
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool File::size(uint64_t& out) const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool file_exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool remove_regular_file(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself; for a link, the following stat replaces st with the target's
    // data, so the type test below judges the target while unlink removes the link.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // A link to a regular file goes (the link only); directories and dangling links stay.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool copy_file(const std::string& from, const std::string& to, bool overwrite) {
    std::error_code ec;
    if (!is_regular_file(from)) return false;
    auto opt = overwrite ? std::filesystem::copy_options::overwrite_existing
                         : std::filesystem::copy_options::none;
    // This test comes before the same-file test, so copying a file onto itself without overwrite
    // fails.
    if (!overwrite && file_exists(to)) return false;
    // Overwriting a file with itself leaves it as it is.
    if (std::filesystem::equivalent(from, to, ec)) return true;
    // equivalent may report a missing target through ec, which is normal for a first copy and must
    // not count as a copy failure.
    ec.clear();
    return std::filesystem::copy_file(from, to, opt, ec) && !ec;
}

bool rename_file(const std::string& from, const std::string& to) {
    // rename replaces an existing target file in one step, and fails when the two paths lie on
    // different file systems.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool file_size(const std::string& path, uint64_t& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

std::string executable_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return ".";
        // readlink neither terminates the text nor reports truncation. A completely filled buffer
        // may hold a cut path, so it is doubled (4096, then 8192) and read again.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            auto slash = path.rfind('/');
            if (slash == std::string::npos) return path;
            // "/opt/bin/app" gives "/opt/bin"; "/app" gives "/", where cutting at the slash would
            // leave an empty string.
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string d = (t && *t) ? t : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string make_temp_file(const std::string& dir, const std::string& suffix) {
    std::string tmpl = (dir.empty() ? temp_dir() : dir) + "/quendel_XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkstemps replaces the X's in place, hence the writable, terminated copy; the suffix length
    // tells it where they end. The file stays on disk after its descriptor closes, so the caller
    // must remove it.
    int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    return std::string(buf.data());
}

File open_unlinked_temp_file(const std::string& dir) {
    File f;
    std::string path = make_temp_file(dir);
    if (path.empty()) return f;
    // The name is removed whether or not the open worked. An open descriptor keeps the data alive
    // until it closes; after a failure the returned File is simply not open.
    if (f.open(path, File::Mode::ReadWrite)) ::unlink(path.c_str());
    else ::unlink(path.c_str());
    return f;
}

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime local_now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm {};
    localtime_r(&t, &tm);
    // Taken from the same instant as the seconds, so the two parts belong together.
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

int64_t monotonic_ns() {
    using namespace std::chrono;
    // The starting point is arbitrary, so only differences between two readings have meaning.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pl
