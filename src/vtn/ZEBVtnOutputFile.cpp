/*
 * Gathers appended bytes in an 8 MiB buffer and hands them to the file a chunk at a time, while
 * earlier bytes stay readable and can be patched. Two marks divide the data: bytes below landed_
 * are on the file, those up to flushed_ may still be in a background write, and the rest wait in
 * wbuf_. Reads and patches are split at these marks, so a caller sees one continuous file. Call
 * create first and finish before close. After a failed write failed_ refuses further work until
 * the next create.
 */
#include "vtn/ZEBVtnOutputFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vtn {

namespace {

constexpr size_t kAlign = pl::kDirectAlignment;

uint64_t align_down(uint64_t v) { return v / kAlign * kAlign; }
// With an alignment of 4096, 5000 goes up to 8192, and 8192 stays as it is.
size_t align_up(size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

void OutputFile::Aligned::operator()(unsigned char* p) const { std::free(p); }

OutputFile::Buffer OutputFile::make_buffer(size_t n) {
    return Buffer(static_cast<unsigned char*>(std::aligned_alloc(kAlign, align_up(n))));
}

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& path, bool uncached) {
    close();
    failed_ = false;
    if (!file_.open(path, pl::File::Mode::CreateTruncate)) return false;
    wbuf_ = make_buffer(kChunk);
    if (!wbuf_) {
        file_.close();
        return false;
    }
    direct_ = uncached && file_.set_direct(true);
    return true;
}

// A device may want other alignments than the usual: a refused uncached write is made again
// through the cache, which then serves the rest of the file.
bool OutputFile::write_cached_instead(uint64_t off, const unsigned char* p, size_t n) {
    // When direct_ is already off, the refused write went through the cache, and repeating it
    // would gain nothing.
    if (!direct_ || !file_.set_direct(false)) return false;
    direct_ = false;
    return file_.write_at(off, p, n);
}

// Waits for the background chunk, which is still whole in wspare_ and can therefore be written
// again if the transfer failed.
bool OutputFile::land_pending() {
    if (writing_.pending() && writing_.wait() < 0 &&
        !write_cached_instead(landed_, wspare_.get(), size_t(flushed_ - landed_)))
        return !(failed_ = true);
    landed_ = flushed_;
    return true;
}

// Leaves flushed_ for the caller to advance. The previous chunk must land first, because its
// buffer is the one swapped in to be filled next.
bool OutputFile::write_chunk(size_t n, bool background) {
    if (failed_ || !land_pending()) return false;
    if (direct_ && background) {
        constexpr uint64_t kReserveStep = uint64_t(256) << 20;
        if (flushed_ + n > reserved_) {
            // The first 8 MiB chunk extends the file to 264 MiB, which lasts for 33 chunks; the
            // 34th extends it to 528 MiB.
            reserved_ = flushed_ + n + kReserveStep;
            if (!file_.truncate(reserved_)) return !(failed_ = true);
        }
        if (!wspare_) wspare_ = make_buffer(kChunk);
        if (wspare_ && writing_.start_write(file_, flushed_, wbuf_.get(), n)) {
            // landed_ stays in front of this chunk until it is on the file.
            std::swap(wbuf_, wspare_);
            return true;
        }
    }
    if (!file_.write_at(flushed_, wbuf_.get(), n) && !write_cached_instead(flushed_, wbuf_.get(), n))
        return !(failed_ = true);
    landed_ = flushed_ + n;
    return true;
}

bool OutputFile::append(const void* p, size_t n) {
    if (failed_ || !wbuf_) return false;
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        const size_t take = std::min(n, kChunk - used_);
        std::memcpy(wbuf_.get() + used_, b, take);
        used_ += take;
        b += take;
        n -= take;
        // A full buffer leaves at once, so used_ is below kChunk between calls and the next append
        // has room.
        if (used_ == kChunk) {
            if (!write_chunk(kChunk, true)) return false;
            flushed_ += kChunk;
            used_ = 0;
        }
    }
    return true;
}

void OutputFile::drop_read_ahead() {
    // The transfer fills abuf_, so it must end before that buffer is used again.
    if (reading_.pending()) reading_.wait();
    asize_ = 0;
}

void OutputFile::start_read_ahead() {
    const uint64_t next = rbase_ + rsize_;
    if (reading_.pending() || rsize_ == 0 || next >= landed_) return;
    if (!abuf_) abuf_ = make_buffer(kChunk);
    if (!abuf_) return;
    // Only landed bytes: the file holds nothing meaningful behind them yet.
    const size_t want = size_t(std::min<uint64_t>(kChunk, landed_ - next));
    if (reading_.start_read(file_, next, abuf_.get(), direct_ ? align_up(want) : want)) {
        abase_ = next;
        asize_ = want;
    }
}

bool OutputFile::fill_window(uint64_t off) {
    if (asize_ > 0 && off >= abase_ && off < abase_ + asize_) {
        const int64_t got = reading_.wait();
        // The byte at off itself must have arrived: an offset 10 into the window needs at least 11
        // bytes.
        if (got >= int64_t(off - abase_) + 1) {
            std::swap(rbuf_, abuf_);
            rbase_ = abase_;
            rsize_ = std::min(size_t(got), asize_);
            asize_ = 0;
            start_read_ahead();
            return true;
        }
        asize_ = 0;
    }
    drop_read_ahead();
    if (!rbuf_) rbuf_ = make_buffer(kChunk);
    if (!rbuf_) return false;
    // Uncached reads need whole aligned blocks; what has landed always ends on one.
    rbase_ = direct_ ? align_down(off) : off;
    const size_t want = size_t(std::min<uint64_t>(kChunk, landed_ - rbase_));
    const int64_t got = file_.read_some_at(rbase_, rbuf_.get(), direct_ ? align_up(want) : want);
    if (got < int64_t(off - rbase_) + 1) {
        // rbuf_ has been overwritten, so the old window no longer counts.
        rsize_ = 0;
        return false;
    }
    rsize_ = std::min(size_t(got), want);
    start_read_ahead();
    return true;
}

bool OutputFile::read_landed(uint64_t off, unsigned char* p, size_t n) {
    while (n > 0) {
        if (rsize_ == 0 || off < rbase_ || off >= rbase_ + rsize_) {
            if (!fill_window(off)) return false;
        }
        const size_t at = size_t(off - rbase_);
        const size_t take = std::min(n, rsize_ - at);
        std::memcpy(p, rbuf_.get() + at, take);
        p += take;
        off += take;
        n -= take;
    }
    return true;
}

bool OutputFile::read(uint64_t off, void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    // With landed_ at 8 MiB, flushed_ at 16 and 1 more gathered, reading 10 MiB from 7 takes 1
    // from the file, 8 from wspare_ and 1 from wbuf_.
    if (failed_ || off + n > size()) return false;
    // Three stretches: on the file, on its way there (still in the spare write buffer), and
    // still being gathered.
    if (off < landed_) {
        const size_t take = size_t(std::min<uint64_t>(n, landed_ - off));
        if (!read_landed(off, p, take)) return false;
        p += take;
        off += take;
        n -= take;
    }
    if (n > 0 && off < flushed_) {
        const size_t take = size_t(std::min<uint64_t>(n, flushed_ - off));
        std::memcpy(p, wspare_.get() + (off - landed_), take);
        p += take;
        off += take;
        n -= take;
    }
    if (n > 0) std::memcpy(p, wbuf_.get() + (off - flushed_), n);
    return true;
}

bool OutputFile::patch_flushed(uint64_t off, const unsigned char* p, size_t n) {
    // A chunk still on its way could land after the patch and undo it, so it is waited for.
    if (off + n > landed_ && !land_pending()) return false;
    if (asize_ > 0 && off < abase_ + asize_ && off + n > abase_) drop_read_ahead();
    // A few bytes through the cache: the system keeps them coherent with the uncached
    // transfers around them.
    if (direct_ && !file_.set_direct(false)) return false;
    const bool ok = file_.write_at(off, p, n);
    if (direct_ && !file_.set_direct(true)) return false;
    // The read window is corrected in place: for a window [100, 200) and a patch of [190, 210),
    // bytes 190 to 199 are copied.
    if (ok && rsize_ > 0 && off < rbase_ + rsize_ && off + n > rbase_) {
        const uint64_t from = std::max(off, rbase_), to = std::min(off + n, rbase_ + rsize_);
        std::memcpy(rbuf_.get() + (from - rbase_), p + (from - off), size_t(to - from));
    }
    return ok;
}

bool OutputFile::patch(uint64_t off, const void* in, size_t n) {
    const auto* p = static_cast<const unsigned char*>(in);
    if (failed_ || off + n > size()) return false;
    if (off < flushed_) {
        const size_t take = size_t(std::min<uint64_t>(n, flushed_ - off));
        if (!patch_flushed(off, p, take)) return !(failed_ = true);
        p += take;
        off += take;
        n -= take;
    }
    if (n > 0) std::memcpy(wbuf_.get() + (off - flushed_), p, n);
    return true;
}

bool OutputFile::finish() {
    if (failed_ || !file_.is_open() || !land_pending()) return false;
    drop_read_ahead();
    const uint64_t end = flushed_ + used_;
    bool padded = false;
    if (used_ > 0) {
        size_t n = used_;
        if (direct_) {
            n = align_up(used_);
            std::memset(wbuf_.get() + used_, 0, n - used_);
            padded = n != used_;
        }
        if (!write_chunk(n, false)) return false;
        // write_chunk counted the zero padding as landed; both marks go back to the true end.
        flushed_ = landed_ = end;
        used_ = 0;
    }
    if ((padded || reserved_ > end) && !file_.truncate(end)) return !(failed_ = true);
    reserved_ = end;
    return true;
}

void OutputFile::close() {
    // Transfers must end before the file is closed and their buffers are freed. Bytes still in
    // wbuf_ are dropped.
    writing_.wait();
    reading_.wait();
    file_.close();
    wbuf_.reset();
    wspare_.reset();
    rbuf_.reset();
    abuf_.reset();
    used_ = rsize_ = asize_ = 0;
    flushed_ = landed_ = reserved_ = 0;
    direct_ = false;
}

}  // namespace vtn
