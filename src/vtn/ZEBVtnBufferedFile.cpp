/*
 * Serves reads and writes at given offsets through one pending-write buffer and one read-ahead
 * buffer. A read tries the pending bytes first, then the read-ahead, and last the file, flushing
 * beforehand when pending bytes lie in the span it is about to fetch.
 */
#include "vtn/ZEBVtnBufferedFile.h"

#include <algorithm>
#include <cstring>

namespace vtn {

bool BufferedFile::flush() {
    if (wbuf_.empty()) return true;
    const bool ok = file_.write_at(wbase_, wbuf_.data(), wbuf_.size());
    // The buffer empties even when the write fails, so the failure is reported once and a later
    // flush does not retry it.
    wbuf_.clear();
    return ok;
}

bool BufferedFile::write(uint64_t off, const void* p, size_t n) {
    if (!rbuf_.empty() && off < rbase_ + rbuf_.size() && off + n > rbase_) rbuf_.clear();
    const auto* b = static_cast<const unsigned char*>(p);
    const uint64_t wend = wbase_ + wbuf_.size();
    // Inside the pending bytes or straight behind them: the buffer takes it.
    if (!wbuf_.empty() && off >= wbase_ && off <= wend) {
        const size_t at = size_t(off - wbase_);
        if (at + n > wbuf_.size()) wbuf_.resize(at + n);
        std::memcpy(wbuf_.data() + at, b, n);
        return wbuf_.size() < capacity_ || flush();
    }
    if (!flush()) return false;
    if (n >= capacity_) return file_.write_at(off, p, n);
    wbase_ = off;
    wbuf_.assign(b, b + n);
    return true;
}

bool BufferedFile::read(uint64_t off, void* p, size_t n, bool exact) {
    auto* out = static_cast<unsigned char*>(p);
    if (!wbuf_.empty() && off >= wbase_ && off + n <= wbase_ + wbuf_.size()) {
        std::memcpy(out, wbuf_.data() + (off - wbase_), n);
        return true;
    }
    if (rbuf_.empty() || off < rbase_ || off + n > rbase_ + rbuf_.size()) {
        if (!rbuf_.empty()) {
            const uint64_t end = rbase_ + rbuf_.size();
            // With a 4 KiB read-ahead, a miss up to 4 KiB beyond the buffer's end still counts as
            // forward and doubles it to 8 KiB.
            const bool forward = off >= rbase_ && off <= end + ahead_;
            ahead_ = forward ? std::min(ahead_ * 2, kChunk) : kPage;
        }
        const size_t span = std::max(n, ahead_);
        // The pending appends must reach the file before any read that could cover them.
        if (!wbuf_.empty() && off < wbase_ + wbuf_.size() && off + span > wbase_ && !flush()) return false;
        if (exact || n >= kChunk) return file_.read_at(off, out, n);
        rbuf_.resize(span);
        const int64_t got = file_.read_some_at(off, rbuf_.data(), span);
        if (got < 0) {
            rbuf_.clear();
            return false;
        }
        // A short read near the end of the file keeps just the bytes that came, so that the range
        // tests above hold.
        rbuf_.resize(size_t(got));
        rbase_ = off;
        if (rbuf_.size() < n) return false;
    }
    std::memcpy(out, rbuf_.data() + (off - rbase_), n);
    return true;
}

}  // namespace vtn
