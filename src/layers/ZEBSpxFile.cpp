/*
 * Builds and queries a quadtree index of a shapefile's records, kept in a .spx file under the same
 * stem. A build passes the box of each readable record through GetGridId, groups record numbers by
 * slot and writes directory and ids in one piece. A query goes through reach, which clears m_hits
 * and has FreshGridHits mark the cells the box can meet; the marked slots are then read from the
 * file or listed as text. Filing and marking must keep to the same centre-line rule, or a query
 * would pass over a slot holding a match. m_hits belongs to the latest query, so queries on one
 * object must not overlap.
 */
#include "layers/ZEBSpxFile.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBShpFile.h"
#include "layers/ZEBShpGeometry.h"

namespace {

// One root, 4 quarters, 16 cells below them and 64 below those: 1 + 4 + 16 + 64 = 85.
constexpr int kSlots = 85;
constexpr uint32_t kDirectory = 12 * kSlots;  // 1020
// The slot _GridCode gives for code 0. SetGridTrue climbs to it from whichever cell it marks,
// which is why records that fit no quarter can be filed here.
constexpr int kRootSlot = 42;

struct FileCloser {
    void operator()(ZEBFile* f) const { ZEBReleaseObject(f); }
};
struct ShpCloser {
    void operator()(ZEBShpFile* f) const { ZEBReleaseObject(f); }
};
using FilePtr = std::unique_ptr<ZEBFile, FileCloser>;
using ShpPtr = std::unique_ptr<ZEBShpFile, ShpCloser>;

// The null test has to come first, because building a std::string from a null pointer is
// undefined.
FilePtr open_spx(const char* stem) {
    if (!stem) return nullptr;
    std::wstring wide = zeb::widen((std::string(stem) + ".spx").c_str());
    return FilePtr(ZEBFile::openFile(wide.c_str()));
}

ShpPtr open_shp(const char* stem) {
    if (!stem) return nullptr;
    return ShpPtr(ZEBShpFile::open((std::string(stem) + ".shp").c_str()));
}

// The query touches or crosses a centre line of the cell.
bool on_centre(double cx, double cy, double minx, double miny, double maxx, double maxy) {
    // Touching one of the two lines is enough, since such a box borders or spans two quarters and
    // cannot be given to a single one.
    return (ZEBBase::isGreaterEqual_D(maxx, cx) && ZEBBase::isSmallerEqual_D(minx, cx)) ||
           (ZEBBase::isSmallerEqual_D(miny, cy) && ZEBBase::isGreaterEqual_D(maxy, cy));
}

// The quarter of a cell for a child digit (1 upper left, 2 upper right, 3 lower left,
// 4 lower right).
void child_cell(const double* cell, int digit, double* out) {
    // Cells are (minx, miny, maxx, maxy) with y growing upwards. From the cell (0, 0, 8, 8), digit
    // 2 gives (4, 4, 8, 8) and digit 3 gives (0, 0, 4, 4).
    const double cx = (cell[0] + cell[2]) / 2, cy = (cell[1] + cell[3]) / 2;
    const bool right = digit == 2 || digit == 4, upper = digit == 1 || digit == 2;
    out[0] = right ? cx : cell[0];
    out[2] = right ? cell[2] : cx;
    out[1] = upper ? cy : cell[1];
    out[3] = upper ? cell[3] : cy;
}

}  // namespace

// Decimal cell code to slot; entries for codes that are no cell hold 0.
const int CIndex::_GridCode[445] = {
    42, 31, 53, 10, 74, 0, 0, 0, 0, 0, 0, 28, 34, 23, 39, 0, 0, 0, 0, 0,
    0, 50, 56, 45, 61, 0, 0, 0, 0, 0, 0, 18, 13, 2, 7, 0, 0, 0, 0, 0,
    0, 71, 66, 77, 82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 29, 26, 30, 0, 0, 0, 0, 0,
    0, 33, 35, 32, 36, 0, 0, 0, 0, 0, 0, 25, 24, 21, 22, 0, 0, 0, 0, 0,
    0, 38, 37, 40, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 49, 51, 48, 52, 0, 0, 0, 0, 0,
    0, 55, 57, 54, 58, 0, 0, 0, 0, 0, 0, 47, 46, 43, 44, 0, 0, 0, 0, 0,
    0, 60, 59, 62, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 16, 19, 22, 0, 0, 0, 0, 0,
    0, 15, 14, 11, 12, 0, 0, 0, 0, 0, 0, 1, 3, 0, 4, 0, 0, 0, 0, 0,
    0, 9, 8, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, 69, 72, 73, 0, 0, 0, 0, 0,
    0, 68, 64, 67, 65, 0, 0, 0, 0, 0, 0, 76, 75, 78, 79, 0, 0, 0, 0, 0,
    0, 81, 83, 80, 84,};

// Walks down from the given cell until a centre line stops the box or max_level is reached. With
// extent (0, 0, 8, 8) and levels 0 to 2, the box (5, 5, 5.5, 5.5) goes to quarter 2, then 3, and
// touches the centre x = 5 of cell 23, so it gets slot 45. The box (5.2, 5.2, 5.5, 5.5) passes
// that centre and ends in cell 232, slot 46.
int CIndex::GetGridId(double* cell, double minx, double miny, double maxx, double maxy, int code, int level,
                      int max_level) {
    // A box without numbers has no quadrant: it goes to the root, which every query reads.
    if (std::isnan(minx) || std::isnan(miny) || std::isnan(maxx) || std::isnan(maxy)) return kRootSlot;
    double c[4] = {cell[0], cell[1], cell[2], cell[3]};
    for (; code >= 0 && code < 445; ++level) {
        const double cx = (c[0] + c[2]) / 2, cy = (c[1] + c[3]) / 2;
        if (on_centre(cx, cy, minx, miny, maxx, maxy)) return _GridCode[code];
        const bool right = ZEBBase::isGreater_D(maxx, cx), upper = ZEBBase::isGreater_D(maxy, cy);
        const int digit = upper ? (right ? 2 : 1) : (right ? 4 : 3);
        const int child = code * 10 + digit;
        // On the last level the chosen quarter is the answer, and its own centre lines are not
        // tested. The bound of 445 keeps the lookup inside the table: a child code past it falls
        // back to the parent's slot.
        if (level >= max_level || child >= 445) return _GridCode[child < 445 ? child : code];
        double next[4];
        child_cell(c, digit, next);
        std::memcpy(c, next, sizeof c);
        code = child;
    }
    return kRootSlot;
}

void CIndex::SetGridTrue(int code) {
    // Every ancestor is marked, also past a flag already set: cells 134 and 314 share a
    // slot, and stopping there would leave the other one's ancestors unread.
    for (; code >= 0 && code < 445; code /= 10) {
        // Dropping the last digit gives the parent: 232 marks slot 46, then 23, 2 and 0 mark slots
        // 45, 53 and 42.
        m_hits[_GridCode[code]] = 1;
        // 0 / 10 is 0 again, so the root has to end the loop itself.
        if (code == 0) break;
    }
}

// The counterpart of GetGridId for a query, which may enter several quarters where a record takes
// one. A cell is marked when the query meets its centre lines, since that is where records stopped
// by those lines are filed; a deeper mark also covers it through SetGridTrue.
void CIndex::FreshGridHits(double* cell, double minx, double miny, double maxx, double maxy, int code, int level,
                           int max_level) {
    if (code < 0 || code >= 445) return;
    const double cx = (cell[0] + cell[2]) / 2, cy = (cell[1] + cell[3]) / 2;
    if (on_centre(cx, cy, minx, miny, maxx, maxy)) SetGridTrue(code);
    auto visit = [&](int digit) {
        const int child = code * 10 + digit;
        // A quarter on the last level has no cells below it, so it is marked as soon as the query
        // reaches it.
        if (level >= max_level || child * 10 >= 445) {
            SetGridTrue(child);
            return;
        }
        double next[4];
        child_cell(cell, digit, next);
        FreshGridHits(next, minx, miny, maxx, maxy, child, level + 1, max_level);
    };
    // The comparisons are strict because a record that touches a centre line stays in the parent.
    // A query that ends exactly on the line therefore has nothing to find in the quarter beyond
    // it.
    if (maxx > cx) {
        if (maxy > cy) visit(2);
        if (miny < cy) visit(4);
    }
    if (minx < cx) {
        if (maxy > cy) visit(1);
        if (miny < cy) visit(3);
    }
}

// Groups the record numbers in memory first, because the directory at the front of the file needs
// the final length of each list. Records are visited in rising order, which is what leaves the ids
// ascending within a slot.
int CIndex::CreateIndexFile(const char* stem) {
    ShpPtr shp = open_shp(stem);
    if (!shp) return 0;
    double extent[4] = {shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()};
    std::vector<std::vector<int32_t>> lists(kSlots);
    const int n = shp->get_geometry_count();
    for (int j = 0; j < n; ++j) {
        int slot = kRootSlot;  // an unreadable record is filed where every query finds it
        if (ZEBShpGeometry* g = shp->read_geometry(unsigned(j))) {
            slot = GetGridId(extent, g->get_min_x(), g->get_min_y(), g->get_max_x(), g->get_max_y(), 0, 0, 2);
            ZEBReleaseObject(g);
        }
        if (slot < 0 || slot >= kSlots) slot = kRootSlot;
        lists[std::size_t(slot)].push_back(j);
    }
    std::vector<unsigned char> bytes(kDirectory + 4 * std::size_t(n));
    // Lists follow one another without gaps, and an empty slot gets the current offset with length
    // 0. With three ids in slot 0, its entry is offset 1020, length 12, and slot 1 starts at 1032.
    uint32_t offset = kDirectory;
    for (int s = 0; s < kSlots; ++s) {
        const auto& ids = lists[std::size_t(s)];
        zeb::put_i32le(bytes.data() + 12 * s, s);
        zeb::put_i32le(bytes.data() + 12 * s + 4, int32_t(offset));
        zeb::put_i32le(bytes.data() + 12 * s + 8, int32_t(4 * ids.size()));
        for (int32_t id : ids) {
            zeb::put_i32le(bytes.data() + offset, id);
            offset += 4;
        }
    }
    std::wstring wide = zeb::widen((std::string(stem) + ".spx").c_str());
    FilePtr file(ZEBFile::createFile(wide.c_str(), true));
    if (!file || !file->writeBytes(0, uint32_t(bytes.size()), bytes.data())) return 0;
    // The size is compared after the write so that leftover or missing bytes count as a failed
    // build.
    return file->getFileSize(nullptr) == bytes.size() ? 1 : 0;
}

// Reads and checks the whole directory before a caller uses an entry. The outputs may be partly
// filled when it returns false, so they count only after true.
bool CIndex::read_directory(const char* stem, std::vector<int>& offsets, std::vector<int>& lengths, uint32_t& size) {
    FilePtr file = open_spx(stem);
    if (!file) return false;
    uint32_t high = 0;
    size = file->getFileSize(&high);
    unsigned char dir[kDirectory];
    // A non-zero high word means a file of 4 GiB or more, which the 32-bit size and offsets cannot
    // describe.
    if (high || size < kDirectory || !file->readBytes(0, kDirectory, dir)) return false;
    offsets.assign(kSlots, 0);
    lengths.assign(kSlots, 0);
    for (int s = 0; s < kSlots; ++s) {
        const int32_t slot = zeb::get_i32le(dir + 12 * s), off = zeb::get_i32le(dir + 12 * s + 4),
                      len = zeb::get_i32le(dir + 12 * s + 8);
        // Each entry names its slot and a whole number of ids inside the file.
        if (slot != s || off < int32_t(kDirectory) || len < 0 || len % 4 || uint64_t(off) + uint64_t(len) > size)
            return false;
        offsets[std::size_t(s)] = off;
        lengths[std::size_t(s)] = len;
    }
    return true;
}

int CIndex::GetFeatureCount(const char* stem, int slot) {
    if (slot < 0 || slot >= kSlots) return -1;
    // Tried separately because read_directory answers false both for a file that does not open and
    // for one it refuses, while this method reports 0 for the first and -1 for the second.
    if (!open_spx(stem)) return 0;
    std::vector<int> offsets, lengths;
    uint32_t size;
    if (!read_directory(stem, offsets, lengths, size)) return -1;
    return lengths[std::size_t(slot)] / 4;
}

void CIndex::GetFeatureIDs(const char* stem, int* ids, int count, int slot) {
    std::vector<int> offsets, lengths;
    uint32_t size;
    if (!ids || count <= 0 || slot < 0 || slot >= kSlots || !read_directory(stem, offsets, lengths, size)) return;
    const int n = std::min(count, lengths[std::size_t(slot)] / 4);
    if (n <= 0) return;
    FilePtr file = open_spx(stem);
    // The bytes go to a buffer of their own and are decoded after the read has succeeded, so a
    // failed read leaves the caller's array as it was.
    std::vector<unsigned char> raw(4 * std::size_t(n));
    if (!file || !file->readBytes(uint32_t(offsets[std::size_t(slot)]), uint32_t(raw.size()), raw.data())) return;
    for (int i = 0; i < n; ++i) ids[i] = zeb::get_i32le(raw.data() + 4 * i);
}

// Marks the cells the query reaches; false when it misses the extent (or no shapefile).
bool CIndex::reach(const char* stem, double minx, double miny, double maxx, double maxy) {
    std::memset(m_hits, 0, sizeof m_hits);
    ShpPtr shp = open_shp(stem);
    if (!shp) return false;
    double extent[4] = {shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()};
    // Strict comparisons let a query that merely touches the extent's edge go on, since a record
    // may lie on that edge.
    if (maxx < extent[0] || minx > extent[2] || maxy < extent[1] || miny > extent[3]) return false;
    FreshGridHits(extent, minx, miny, maxx, maxy, 0, 0, 2);
    return true;
}

// Collects the ids of the marked slots in slot order, so the result is not sorted by id. The
// caller still has to test the boxes: a marked slot also holds records that lie elsewhere in its
// cell.
bool CIndex::GetFeatureIDArray(const char* stem, int* ids, int capacity, double minx, double miny, double maxx,
                               double maxy, int& count) {
    count = 0;
    ShpPtr shp = open_shp(stem);
    if (!shp || !ids) return false;
    const int records = shp->get_geometry_count();
    // Only the record count was needed; the shapefile is closed here because reach opens it again
    // by the stem.
    shp.reset();
    std::vector<int> offsets, lengths;
    uint32_t size;
    if (!read_directory(stem, offsets, lengths, size)) return false;
    if (!reach(stem, minx, miny, maxx, maxy)) return true;  // nothing meets a query off the extent
    FilePtr file = open_spx(stem);
    if (!file) return false;
    std::vector<char> seen(std::size_t(records > 0 ? records : 0), 0);
    std::vector<int> out;
    for (int s = 0; s < kSlots; ++s) {
        if (!m_hits[s] || lengths[std::size_t(s)] == 0) continue;
        std::vector<unsigned char> raw(static_cast<std::size_t>(lengths[std::size_t(s)]));
        if (!file->readBytes(uint32_t(offsets[std::size_t(s)]), uint32_t(raw.size()), raw.data())) return false;
        for (std::size_t i = 0; i < raw.size(); i += 4) {
            const int32_t id = zeb::get_i32le(raw.data() + i);
            // Ids the shapefile no longer has, or met twice, come from a damaged or stale index.
            if (id < 0 || id >= records || seen[std::size_t(id)]) continue;
            seen[std::size_t(id)] = 1;
            out.push_back(id);
        }
    }
    // Checked before copying, so an array that is too small is left untouched and count stays 0.
    if (int64_t(out.size()) > capacity) return false;
    std::copy(out.begin(), out.end(), ids);
    count = int(out.size());
    return true;
}

// Lists marked slots in depth-first order, a cell before its quarters. GetGirdCodes starts it at
// level 2 with the root as node, so levels 2, 3 and 4 handle codes of one, two and three digits.
void CIndex::GetChildNode(std::string& out, tree4 node, int level, double minx, double miny, double maxx,
                          double maxy) {
    if (level >= 5) return;
    for (int i = 1; i <= 4; ++i) {
        tree4 child;
        child.code = node.code + char('0' + i);
        // The string keeps the root's leading 0, which stoi drops: "0134" becomes 134.
        const int code = std::stoi(child.code);
        if (code >= 445) return;
        double cell[4] = {node.x1, node.y1, node.x2, node.y2}, next[4];
        child_cell(cell, i, next);
        child.x1 = next[0];
        child.y1 = next[1];
        child.x2 = next[2];
        child.y2 = next[3];
        // The cells GetFeatureIDArray reads, so that the listed counts size its array.
        const int slot = _GridCode[code];
        if (m_hits[slot] == 1) {
            out += std::to_string(slot) + "|";
            m_hits[slot] = 2;  // a shared slot is listed once
        }
        if (level < 4) GetChildNode(out, child, level + 1, minx, miny, maxx, maxy);
    }
}

std::string CIndex::GetGirdCodes(const char* stem, double minx, double miny, double maxx, double maxy) {
    std::string out;
    ShpPtr shp = open_shp(stem);
    // An unmarked root means that no cell was marked, since SetGridTrue reaches the root from
    // whatever it marks.
    if (!shp || !reach(stem, minx, miny, maxx, maxy) || !m_hits[kRootSlot]) return out;
    out = std::to_string(kRootSlot) + "|";
    m_hits[kRootSlot] = 2;
    GetChildNode(out, tree4{"0", shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}, 2, minx,
                 miny, maxx, maxy);
    // The 2 served as a "listed" sign during the walk; turning it back leaves m_hits as plain
    // flags.
    for (unsigned char& h : m_hits)
        if (h == 2) h = 1;
    return out;
}

// Adds up the stored lengths of the slots listed by GetGirdCodes. Ids that GetFeatureIDArray would
// drop as repeated or out of range are still counted, so an array of this length is large enough.
int CIndex::GetFeatureIDArrayLength(const char* stem, double minx, double miny, double maxx, double maxy) {
    const std::string codes = GetGirdCodes(stem, minx, miny, maxx, maxy);
    std::vector<int> offsets, lengths;
    uint32_t size;
    if (codes.empty() || !read_directory(stem, offsets, lengths, size)) return 0;
    int total = 0;
    std::size_t start = 0;
    for (std::size_t bar = codes.find('|'); bar != std::string::npos; bar = codes.find('|', start)) {
        const int slot = std::stoi(codes.substr(start, bar - start));
        if (slot >= 0 && slot < kSlots) total += lengths[std::size_t(slot)] / 4;
        start = bar + 1;
    }
    return total;
}

int* CIndexCandidates::create_id_list(ZEBEnvlopeD box, int& count) {
    count = 0;
    ShpPtr shp = open_shp(m_stem.c_str());
    if (!shp) return nullptr;
    const int records = shp->get_geometry_count();
    shp.reset();
    if (records <= 0) return nullptr;
    // One place per record is enough, because GetFeatureIDArray returns an id at most once. On
    // success the block passes to the caller; otherwise it is freed below.
    auto* ids = static_cast<int*>(ZEBMalloc(sizeof(int) * std::size_t(records)));
    if (!ids) return nullptr;
    if (!m_index.GetFeatureIDArray(m_stem.c_str(), ids, records, box.minx, box.miny, box.maxx, box.maxy, count) ||
        count == 0) {
        ZEBFree(ids);
        count = 0;
        return nullptr;
    }
    return ids;
}
