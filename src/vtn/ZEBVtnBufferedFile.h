// A positioned file with one write-behind buffer for appends and one read-ahead buffer, used
// by the VTN writer for its streams of small records (points, record heads) so that each
// record does not cost a system call. Reads of bytes still pending are served from the write
// buffer, and writes keep the read buffer unless they overlap it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PlatformFile.h"

namespace vtn {

class BufferedFile {
public:
    BufferedFile() = default;
    explicit BufferedFile(pl::File&& f, size_t capacity = kChunk) : file_(std::move(f)), capacity_(capacity) {}
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile() { flush(); }

    void adopt(pl::File&& f) {
        flush();
        file_ = std::move(f);
        rbuf_.clear();
    }
    bool is_open() const { return file_.is_open(); }
    // Bytes the write buffer gathers before they go to the file (at least the default chunk).
    void set_capacity(size_t n) { capacity_ = n > kChunk ? n : kChunk; }
    // Drops the pending writes and the read buffer: for scratch files whose old bytes are
    // never read again.
    void discard() {
        wbuf_.clear();
        rbuf_.clear();
    }
    pl::File& file() { return file_; }

    // Writes n bytes at off; appends to the pending buffer when off is its end.
    bool write(uint64_t off, const void* p, size_t n);
    // Reads exactly n bytes at off (false on a short read). Bytes outside the buffers are read
    // ahead, or, with exact, in one read of just those bytes. The read-ahead grows to a chunk
    // while the reads go forward and shrinks to a page when they jump, so that scattered small
    // records do not each cost a chunk's copy.
    bool read(uint64_t off, void* p, size_t n, bool exact = false);
    bool flush();
    void close() {
        flush();
        file_.close();
        rbuf_.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    static constexpr size_t kPage = 1 << 12;
    pl::File file_;
    size_t capacity_ = kChunk;
    std::vector<unsigned char> wbuf_;
    uint64_t wbase_ = 0;
    std::vector<unsigned char> rbuf_;
    uint64_t rbase_ = 0;
    size_t ahead_ = kChunk;
};

}  // namespace vtn
