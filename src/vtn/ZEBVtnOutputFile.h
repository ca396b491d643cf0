// The main file of a VTN set while it is written: bytes are appended in large chunks, and what
// was written before can be read back and patched. A large set bypasses the system's cache
// (it is written once, far larger than what is read back soon, and filling the cache with it
// costs more than the disk writes); where the file system does not allow that, or for a small
// set, the file goes through the cache as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PlatformFile.h"

namespace vtn {

class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates path; uncached when asked and the file system allows it.
    bool create(const std::string& path, bool uncached);
    bool is_open() const { return file_.is_open(); }
    bool is_uncached() const { return direct_; }
    // Bytes appended so far.
    uint64_t size() const { return flushed_ + used_; }
    bool append(const void* p, size_t n);
    // Overwrites n bytes at off; off + n must not pass size().
    bool patch(uint64_t off, const void* p, size_t n);
    // Reads exactly n bytes at off; off + n must not pass size(). Reads that go forward through
    // the file are served from a window whose successor is read ahead.
    bool read(uint64_t off, void* p, size_t n);
    // Writes what is pending and gives the file its exact length; false on any failed write.
    // Nothing is appended afterwards.
    bool finish();
    void close();

private:
    struct Aligned {
        void operator()(unsigned char* p) const;
    };
    using Buffer = std::unique_ptr<unsigned char, Aligned>;
    static Buffer make_buffer(size_t n);
    // Writes the first n bytes of the filling buffer at flushed_; in the background when asked
    // and possible (the two write buffers then change places).
    bool write_chunk(size_t n, bool background);
    bool land_pending();
    bool write_cached_instead(uint64_t off, const unsigned char* p, size_t n);
    bool read_landed(uint64_t off, unsigned char* p, size_t n);
    bool fill_window(uint64_t off);
    void start_read_ahead();
    void drop_read_ahead();
    bool patch_flushed(uint64_t off, const unsigned char* p, size_t n);

    static constexpr size_t kChunk = size_t(8) << 20;
    pl::File file_;
    bool direct_ = false;
    bool failed_ = false;
    Buffer wbuf_;           // pending bytes, starting at flushed_
    size_t used_ = 0;
    uint64_t flushed_ = 0;  // bytes handed to the file; a multiple of the alignment while uncached
    // While uncached, the chunk [landed_, flushed_) may still be on its way from the second
    // write buffer, written in the background while the next one fills. The file is kept
    // longer than what was handed to it, so that those writes never extend it (they would not
    // overlap then), and gets its exact length at the end.
    Buffer wspare_;
    pl::AsyncTransfer writing_;
    uint64_t landed_ = 0;
    uint64_t reserved_ = 0;
    // Read-back window [rbase_, rbase_ + rsize_) of landed bytes, and the one behind it being
    // read ahead [abase_, abase_ + asize_).
    Buffer rbuf_, abuf_;
    uint64_t rbase_ = 0, abase_ = 0;
    size_t rsize_ = 0, asize_ = 0;
    pl::AsyncTransfer reading_;
};

}  // namespace vtn
