#include "vtn/ZEBVtnBufferedFile.h"

#include <cstring>

namespace vtn {

bool BufferedFile::flush() {
    if (wbuf_.empty()) return true;
    const bool ok = file_.write_at(wbase_, wbuf_.data(), wbuf_.size());
    wbuf_.clear();
    return ok;
}

bool BufferedFile::write(uint64_t off, const void* p, size_t n) {
    rbuf_.clear();
    const uint64_t wend = wbase_ + wbuf_.size();
    if (!wbuf_.empty() && off >= wbase_ && off + n <= wend) {
        std::memcpy(wbuf_.data() + (off - wbase_), p, n);
        return true;
    }
    if (wbuf_.empty() || off != wend) {
        if (!flush()) return false;
        wbase_ = off;
    }
    if (n >= kChunk) {
        if (!flush()) return false;
        return file_.write_at(off, p, n);
    }
    const auto* b = static_cast<const unsigned char*>(p);
    wbuf_.insert(wbuf_.end(), b, b + n);
    if (wbuf_.size() >= kChunk) return flush();
    return true;
}

bool BufferedFile::read(uint64_t off, void* p, size_t n) {
    auto* out = static_cast<unsigned char*>(p);
    const size_t span = n > kChunk ? n : kChunk;
    if (rbuf_.empty() || off < rbase_ || off + n > rbase_ + rbuf_.size()) {
        // The pending appends must reach the file before any read that could cover them.
        if (!wbuf_.empty() && off < wbase_ + wbuf_.size() && off + span > wbase_ && !flush()) return false;
        if (n >= kChunk) return file_.read_at(off, out, n);
        rbuf_.resize(kChunk);
        const int64_t got = file_.read_some_at(off, rbuf_.data(), kChunk);
        if (got < 0) {
            rbuf_.clear();
            return false;
        }
        rbuf_.resize(size_t(got));
        rbase_ = off;
        if (rbuf_.size() < n) return false;
    }
    std::memcpy(out, rbuf_.data() + (off - rbase_), n);
    return true;
}

}  // namespace vtn
