/*
 * Edits a file's bytes in place through a handle that is read-only except while a change is being
 * made. Both factories try the path with a short-lived handle, close it, and then build an object
 * that must open it again for reading. Writes, inserts and deletes each run between startEdit,
 * which reopens the file for writing, and stopEdit, which returns it to read-only. Inserts and
 * deletes shift the tail in blocks through one shared buffer. A nanosecond clock, a file time
 * conversion and a plain open call complete the code.
 */
#include "base_lib/ZEBFile.h"

#include <algorithm>
#include <fcntl.h>

#include "base_lib/ZEBMalloc.h"
#include "platform/Utf8.h"

ZEBFile::ZEBFile(const ZEBCHAR* path)
    : m_blockSize(pl::kAllocationGranularity), m_path(ZEBBase::ZEBCloneZEBCHAR(path)),
      m_narrowPath(zeb::narrow(path)) {
    // A failed open is not reported here; the factories find it through is_open.
    if (!m_narrowPath.empty()) m_file.open(m_narrowPath, pl::File::Mode::ReadOnly);
}

ZEBFile::~ZEBFile() {
    m_file.close();
    ZEBFree(m_path);
}

ZEBFile* ZEBFile::createFile(const ZEBCHAR* path, bool overwrite) {
    if (!path) return nullptr;
    pl::File f;
    if (!f.open(zeb::narrow(path), overwrite ? pl::File::Mode::CreateTruncate : pl::File::Mode::CreateNew))
        return nullptr;
    const unsigned char zero = 0;
    // A created file therefore starts with a size of 1, not 0.
    if (!f.write_at(0, &zero, 1)) return nullptr;
    f.close();
    auto* file = new ZEBFile(path);
    if (!file->is_open()) {
        delete file;
        return nullptr;
    }
    return file;
}

ZEBFile* ZEBFile::openFile(const ZEBCHAR* path) {
    if (!path) return nullptr;
    // A file we may not write is still opened for reading; its changes then fail.
    const std::string narrowPath = zeb::narrow(path);
    pl::File trial;
    if (!trial.open(narrowPath, pl::File::Mode::ReadWrite) &&
        !trial.open(narrowPath, pl::File::Mode::ReadOnly))
        return nullptr;
    trial.close();
    auto* file = new ZEBFile(path);
    if (!file->is_open()) {
        delete file;
        return nullptr;
    }
    return file;
}

// A size that cannot be read comes back as 0, the same as an empty file.
uint64_t ZEBFile::size64() const {
    uint64_t s = 0;
    if (!m_file.size(s)) return 0;
    return s;
}

// Splits the size into halves: 5 GiB gives 1 in *high and 0x40000000 as the result.
uint32_t ZEBFile::getFileSize(uint32_t* high) const {
    uint64_t s = size64();
    if (high) *high = static_cast<uint32_t>(s >> 32);
    return static_cast<uint32_t>(s);
}

// The old handle is closed first, so a failure leaves the file closed. That is why callers run
// stopEdit on the failure path too.
bool ZEBFile::startEdit() {
    m_file.close();
    return m_file.open(m_narrowPath, pl::File::Mode::ReadWrite);
}

bool ZEBFile::stopEdit() {
    m_file.close();
    return m_file.open(m_narrowPath, pl::File::Mode::ReadOnly);
}

bool ZEBFile::readBytes(uint32_t offset, uint32_t length, void* buffer) {
    if (!m_file.is_open() || (length > 0 && buffer == nullptr) || length > kMaxTransfer) return false;
    // A read past the end fails before anything reaches the buffer.
    if (uint64_t(offset) + length > size64()) return false;
    return m_file.read_at(offset, buffer, length);
}

bool ZEBFile::writeBytes(uint32_t offset, uint32_t length, const void* bytes) {
    if (!m_file.is_open() || (length > 0 && bytes == nullptr) || length > kMaxTransfer) return false;
    // Offsets are 32-bit in every layout: refuse a write that would pass 4 GiB.
    if (uint64_t(offset) + length > UINT32_MAX) return false;
    bool ok = startEdit() && m_file.write_at(offset, bytes, length);
    stopEdit();
    return ok;
}

// With grow the file gets longer by length; without it the tail still moves up but what passes the
// old end is lost. For 10 bytes, offset 2 and length 3, grow moves bytes 2-9 to 5-12, and
// otherwise bytes 2-6 go to 5-9.
bool ZEBFile::insertBytes(uint32_t offset, uint32_t length, const void* bytes, bool grow) {
    if (!m_file.is_open() || (length > 0 && bytes == nullptr) || length > kMaxTransfer) return false;
    const uint64_t S = size64();
    const uint64_t off = offset, n = length;
    if (off > S) return false;
    // Sizes are 32-bit in every layout: refuse a result that would pass 4 GiB - 1.
    if ((grow ? S + n : std::max<uint64_t>(S, off + n)) > UINT32_MAX) return false;
    if (!startEdit()) {
        stopEdit();
        return false;
    }
    if (m_moveBuffer.size() < m_blockSize) m_moveBuffer.resize(m_blockSize);
    bool ok = true;
    uint64_t p = S;
    // Blocks move from the end backwards, because each target lies higher in the file and would
    // overwrite bytes not yet moved.
    while (ok && p > off) {
        const uint64_t k = std::min<uint64_t>(m_blockSize, p - off);
        p -= k;
        uint64_t w = k;
        if (!grow) w = (p + n >= S) ? 0 : std::min<uint64_t>(k, S - (p + n));
        // The whole block would land past the old end; p has already been lowered, so the loop
        // still advances.
        if (w == 0) continue;
        ok = m_file.read_at(p, m_moveBuffer.data(), k) && m_file.write_at(p + n, m_moveBuffer.data(), w);
    }
    if (ok) ok = m_file.write_at(off, bytes, length);
    stopEdit();
    return ok;
}

// Moves the tail down front to back, the reverse of an insert, then cuts the file. For 10 bytes,
// offset 2 and length 3, bytes 5-9 go to 2-6 and the size becomes 7.
bool ZEBFile::deleteBytes(uint32_t offset, uint32_t length, bool) {
    if (!m_file.is_open()) return false;
    const uint64_t S = size64();
    const uint64_t off = offset, n = length;
    // Comparing with S - n after checking n keeps the subtraction from wrapping.
    if (n > S || off > S - n) return false;
    if (!startEdit()) {
        stopEdit();
        return false;
    }
    if (m_moveBuffer.size() < m_blockSize) m_moveBuffer.resize(m_blockSize);
    bool ok = true;
    // Deleting nothing rewrites nothing; the truncation at S leaves the file as it was.
    for (uint64_t p = off; ok && n > 0 && p + n < S;) {
        const uint64_t k = std::min<uint64_t>(m_blockSize, S - (p + n));
        ok = m_file.read_at(p + n, m_moveBuffer.data(), k) && m_file.write_at(p, m_moveBuffer.data(), k);
        p += k;
    }
    if (ok) ok = m_file.truncate(S - n);
    stopEdit();
    return ok;
}

bool ZEBFile::copy(const ZEBCHAR* newPath, bool overwrite) {
    if (!newPath) return false;
    return pl::copy_file(m_narrowPath, zeb::narrow(newPath), overwrite);
}

void ZEBTime::reset() {
    // The clock counts nanoseconds, so this many ticks make the second that get_time divides by.
    m_frequency = 1000000000;
    m_start = pl::monotonic_ns();
    m_last = m_start;
}

double ZEBTime::get_time() {
    m_last = pl::monotonic_ns();
    return static_cast<double>(m_last - m_start) / static_cast<double>(m_frequency);
}

int64_t ZEBTime::get_quad() {
    m_last = pl::monotonic_ns();
    return m_last - m_start;
}

void ZEBTime::FileTimeToTime_t(uint64_t fileTime, int64_t* result) {
    if (!result) return;
    *result = (static_cast<int64_t>(fileTime) - 116444736000000000LL) / 10000000LL;
}

ZEBSystemInfo::ZEBSystemInfo() : m_granularity(pl::kAllocationGranularity) {}

int ZEBCreateFileMultiByte(const char* path, int flags, int mode) {
    if (!path) return -1;
    // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
    return ::open(path, flags | O_CLOEXEC, mode);
}
