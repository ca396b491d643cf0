#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "platform/PlatformFile.h"

// A byte file kept open read-only, reopened read-write for each change, that can insert
// and delete byte ranges by moving the tail in blocks of the allocation granularity.
class ZEB_API ZEBFile : public ZEBGenericMP<ZEBFile, 10>, public ZEBObject {
public:
    explicit ZEBFile(const ZEBCHAR* path);
    ~ZEBFile() override;
    ZEBFile(const ZEBFile&) = delete;
    ZEBFile& operator=(const ZEBFile&) = delete;

    // New 1-byte file (0x00); null when it cannot be created (or exists and !overwrite).
    static ZEBFile* createFile(const ZEBCHAR* path, bool overwrite);
    // Null unless the file exists; a read-only file opens for reading and its changes fail.
    static ZEBFile* openFile(const ZEBCHAR* path);

    // Transfers longer than this are negative sizes that went through an unsigned argument;
    // reads, writes and inserts refuse them.
    static constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;

    // True only when all length bytes were read; a read past the end fails and leaves the
    // buffer untouched.
    bool readBytes(uint32_t offset, uint32_t length, void* buffer);
    bool writeBytes(uint32_t offset, uint32_t length, const void* bytes);
    bool insertBytes(uint32_t offset, uint32_t length, const void* bytes, bool grow);
    bool deleteBytes(uint32_t offset, uint32_t length, bool unused = false);
    // Low 32 bits of the size; the high bits go to *high when it is given.
    uint32_t getFileSize(uint32_t* high) const;
    const ZEBCHAR* getFileName() const { return m_path; }
    bool copy(const ZEBCHAR* newPath, bool overwrite);

    bool is_open() const { return m_file.is_open(); }
    // Sets the move unit; tests use a small one to exercise several pieces.
    void set_block_size(uint32_t size) { if (size > 0) m_blockSize = size; }

private:
    bool startEdit();
    bool stopEdit();
    uint64_t size64() const;

    uint32_t m_blockSize;
    ZEBCHAR* m_path;
    std::string m_narrowPath;
    mutable pl::File m_file;
    std::vector<unsigned char> m_moveBuffer;
};

// Stopwatch over a monotonic clock; the frequency is in ticks per second.
class ZEB_API ZEBTime {
public:
    ZEBTime() { reset(); }
    void reset();
    double get_time();
    int64_t get_quad();
    // 100-ns units since 1601-01-01 to seconds since 1970-01-01, truncating toward zero.
    static void FileTimeToTime_t(uint64_t fileTime, int64_t* result);

private:
    int64_t m_frequency = 1000000000;
    int64_t m_start = 0;
    int64_t m_last = 0;
};

class ZEB_API ZEBSystemInfo : public ZEBGenericMP<ZEBSystemInfo, 10>, public ZEBObject {
public:
    ZEBSystemInfo();
    uint32_t get_AllocationGranularity() const { return m_granularity; }

private:
    uint32_t m_granularity;
};

// Opens a narrow path with POSIX open flags; -1 on failure.
ZEB_API int ZEBCreateFileMultiByte(const char* path, int flags, int mode);
