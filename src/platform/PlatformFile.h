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

private:
    int fd_ = -1;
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
