// POSIX file and system services used in place of the host OS's file API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pl {

// A plain file descriptor wrapper; every transfer loops until the full length moved.
class File {
public:
    enum class Mode { ReadOnly, ReadWrite, CreateNew, CreateTruncate };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    bool open(const std::string& path, Mode mode);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Full-length positioned transfers: true only when exactly n bytes moved.
    bool read_at(uint64_t offset, void* buf, size_t n) const;
    bool write_at(uint64_t offset, const void* buf, size_t n);
    // Bytes actually read (short at end of file), or -1 on error.
    int64_t read_some_at(uint64_t offset, void* buf, size_t n) const;
    bool truncate(uint64_t size);
    bool size(uint64_t& out) const;
    bool sync();
    // Transfers bypass the system's cache from now on (on) or go through it again (off). While
    // on, offsets, lengths and buffer addresses must be multiples of kDirectAlignment. False
    // when the file system does not allow it; the mode is then unchanged.
    bool set_direct(bool on);

private:
    int fd_ = -1;
};

// One positioned transfer at a time that proceeds while the calling thread goes on (the
// kernel's asynchronous transfers; with files that bypass the cache they really overlap). The
// buffer must stay untouched until wait returns.
class AsyncTransfer {
public:
    AsyncTransfer() = default;
    ~AsyncTransfer();
    AsyncTransfer(const AsyncTransfer&) = delete;
    AsyncTransfer& operator=(const AsyncTransfer&) = delete;

    // False when the transfer could not be started; the caller then does it itself.
    bool start_write(File& f, uint64_t offset, const void* buf, size_t n);
    bool start_read(File& f, uint64_t offset, void* buf, size_t n);
    bool pending() const { return pending_; }
    // Waits for the pending transfer: the bytes it moved, -1 on failure; 0 when none was
    // pending. A write that moved fewer bytes than asked is completed here.
    int64_t wait();

private:
    bool start(File& f, uint64_t offset, void* buf, size_t n, bool write);
    unsigned long ctx_ = 0;
    bool pending_ = false;
    bool write_ = false;
    File* file_ = nullptr;
    uint64_t offset_ = 0;
    void* buf_ = nullptr;
    size_t n_ = 0;
};

bool file_exists(const std::string& path);
bool is_regular_file(const std::string& path);
// Removes a regular file only; false when it is missing, a directory or cannot be removed.
bool remove_regular_file(const std::string& path);
// Copying a file onto itself with overwrite succeeds and changes nothing.
bool copy_file(const std::string& from, const std::string& to, bool overwrite);
bool rename_file(const std::string& from, const std::string& to);
bool file_size(const std::string& path, uint64_t& out);

// Folder of the running executable (not of this library), without a trailing '/'.
std::string executable_dir();
// The system temporary folder ($TMPDIR or /tmp), without a trailing '/'.
std::string temp_dir();
// Creates a new empty file "<dir>/quendel_XXXXXX<suffix>" and returns its path ("" on failure).
std::string make_temp_file(const std::string& dir, const std::string& suffix = "");
// Opens a new anonymous temporary file that is gone when the descriptor closes.
File open_unlinked_temp_file(const std::string& dir = "");

// Alignment of offsets, lengths and buffers of transfers that bypass the cache.
constexpr size_t kDirectAlignment = 4096;

// Allocation granularity used as the move unit of byte-file inserts and deletes.
constexpr uint32_t kAllocationGranularity = 65536;

void sleep_ms(unsigned ms);
// Seconds since the epoch for a local broken-down time now, and that broken-down time.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_now();
int64_t monotonic_ns();

}  // namespace pl
