// A positioned file with one write-behind buffer for appends and one read-ahead buffer, used
// by the VTN writer for its streams of small records (points, record heads) so that each
// record does not cost a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PlatformFile.h"

namespace vtn {

class BufferedFile {
public:
    BufferedFile() = default;
    explicit BufferedFile(pl::File&& f) : file_(std::move(f)) {}
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile() { flush(); }

    void adopt(pl::File&& f) {
        flush();
        file_ = std::move(f);
        rbuf_.clear();
    }
    bool is_open() const { return file_.is_open(); }
    pl::File& file() { return file_; }

    // Writes n bytes at off; appends to the pending buffer when off is its end.
    bool write(uint64_t off, const void* p, size_t n);
    // Reads exactly n bytes at off (false on a short read).
    bool read(uint64_t off, void* p, size_t n);
    bool flush();
    void close() {
        flush();
        file_.close();
        rbuf_.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    pl::File file_;
    std::vector<unsigned char> wbuf_;
    uint64_t wbase_ = 0;
    std::vector<unsigned char> rbuf_;
    uint64_t rbase_ = 0;
};

}  // namespace vtn
