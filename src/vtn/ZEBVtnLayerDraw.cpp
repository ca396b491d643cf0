// Drawing of the VTN layer: the blocks of the quadtree that meet the view are read, each
// feature drawn once (whole, or as the pieces of the blocks in view), with the vertices left
// out whose rank is below what one pixel shows; labels are placed while the pixels are at
// hand and kept in the layer's label file for draw_label.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/ZEBDrawBuffers.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBDataRow.h"
#include "layers/ZEBFeatureDraw.h"
#include "platform/Canvas.h"
#include "platform/Utf8.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

// Label records longer than this are not drawn.
constexpr uint32_t kMaxLabelUnits = 256;

double rd_f64(const unsigned char* p) { return zeb::get_f64le(p); }

// A box of six doubles (minx, miny, minz, maxx, maxy, maxz) as a plane envelope.
ZEBEnvlopeD box_at(const unsigned char* p) {
    return ZEBEnvlopeD(rd_f64(p), rd_f64(p + 8), rd_f64(p + 24), rd_f64(p + 32));
}

// Touching counts as missing: a block that only touches the view holds nothing in it.
bool block_misses(const ZEBEnvlopeD& v, const ZEBEnvlopeD& d) {
    return ZEBBase::isGreaterEqual_D(v.minx, d.maxx) || ZEBBase::isGreaterEqual_D(v.miny, d.maxy) ||
           ZEBBase::isSmallerEqual_D(v.maxx, d.minx) || ZEBBase::isSmallerEqual_D(v.maxy, d.miny);
}
bool block_inside(const ZEBEnvlopeD& v, const ZEBEnvlopeD& d) {
    return ZEBBase::isGreaterEqual_D(v.maxx, d.maxx) && ZEBBase::isGreaterEqual_D(v.maxy, d.maxy) &&
           ZEBBase::isSmallerEqual_D(v.minx, d.minx) && ZEBBase::isSmallerEqual_D(v.miny, d.miny);
}
// Records and parts: touching counts as meeting.
bool box_misses(const ZEBEnvlopeD& v, const ZEBEnvlopeD& d) {
    return v.maxx < d.minx || v.maxy < d.miny || v.minx > d.maxx || v.miny > d.maxy;
}

ZEBEnvlopeD child_area(const ZEBEnvlopeD& a, int k) {
    const double mx = (a.minx + a.maxx) / 2, my = (a.miny + a.maxy) / 2;
    switch (k) {
        case 0: return ZEBEnvlopeD(mx, my, a.maxx, a.maxy);  // NE
        case 1: return ZEBEnvlopeD(mx, a.miny, a.maxx, my);  // SE
        case 2: return ZEBEnvlopeD(a.minx, my, mx, a.maxy);  // NW
        default: return ZEBEnvlopeD(a.minx, a.miny, mx, my);  // SW
    }
}

bool scale_range_holds(double minScale, double maxScale, double scale) {
    const bool aboveMin = ZEBBase::isEqual_D(minScale, 0) || ZEBBase::isSmallerEqual_D(minScale, scale);
    const bool belowMax = ZEBBase::isEqual_D(maxScale, 0) || ZEBBase::isGreaterEqual_D(maxScale, scale);
    return aboveMin && belowMax;
}

// Label records of one pass: u, the UTF-16 text, the pixel rectangle, the angle.
void put_label(std::vector<unsigned char>& out, const std::wstring& text, const pl::Rect& r, double angle) {
    std::vector<uint16_t> units;
    for (wchar_t c : text) {
        const uint32_t v = static_cast<uint32_t>(c);
        if (v >= 0x10000 && v <= 0x10FFFF) {
            units.push_back(uint16_t(0xD800 + ((v - 0x10000) >> 10)));
            units.push_back(uint16_t(0xDC00 + ((v - 0x10000) & 0x3FF)));
        } else {
            units.push_back(uint16_t(v));
        }
    }
    const size_t at = out.size();
    out.resize(at + 4 + 2 * units.size() + 24);
    unsigned char* p = out.data() + at;
    zeb::put_u32le(p, uint32_t(units.size()));
    p += 4;
    for (uint16_t u : units) {
        zeb::put_u16le(p, u);
        p += 2;
    }
    zeb::put_i32le(p, r.left);
    zeb::put_i32le(p + 4, r.top);
    zeb::put_i32le(p + 8, r.right);
    zeb::put_i32le(p + 12, r.bottom);
    zeb::put_f64le(p + 16, angle);
}

std::wstring utf16_text(const unsigned char* p, uint32_t u) {
    std::wstring out;
    for (uint32_t k = 0; k < u; ++k) {
        uint32_t c = uint32_t(p[2 * k]) | uint32_t(p[2 * k + 1]) << 8;
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < u) {
            const uint32_t d = uint32_t(p[2 * k + 2]) | uint32_t(p[2 * k + 3]) << 8;
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++k;
            }
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

enum class LabelKind { Point, Line, Polygon };

// Reads one block in chunks no larger than it, so that a walk that needs only the whole
// records at its start does not read its pieces. The buffer is kept from block to block.
class BlockReader {
public:
    explicit BlockReader(const pl::File& f) : file_(f) {}
    void start(uint64_t offset, uint64_t length) {
        offset_ = offset;
        length_ = length;
        base_ = 0;
        size_ = 0;
    }
    // n bytes at block position at, valid until the next call; null past the block or on a
    // failed read.
    const unsigned char* get(uint64_t at, size_t n) {
        if (at + n > length_) return nullptr;
        if (at >= base_ && at < base_ + size_ && at + n > base_ + size_) {
            // A record that runs past the chunk: only its tail is read.
            const size_t have = size_, want = size_t(at + n - base_);
            if (!reserve(want, have) || !file_.read_at(offset_ + base_ + have, buf_.get() + have, want - have)) {
                size_ = 0;
                return nullptr;
            }
            size_ = want;
        } else if (at < base_ || at + n > base_ + size_) {
            const size_t want = size_t(std::min<uint64_t>(length_ - at, std::max<uint64_t>(n, kChunk)));
            if (!reserve(want, 0) || !file_.read_at(offset_ + at, buf_.get(), want)) {
                size_ = 0;
                return nullptr;
            }
            base_ = at;
            size_ = want;
        }
        return buf_.get() + (at - base_);
    }

private:
    static constexpr uint64_t kChunk = 16384;
    // Room for n bytes, the first keep of them kept; the bytes are never cleared.
    bool reserve(size_t n, size_t keep) {
        if (n <= capacity_) return true;
        const size_t grown = std::max(n, 2 * capacity_);
        std::unique_ptr<unsigned char[]> b(new (std::nothrow) unsigned char[grown]);
        if (!b) return false;
        if (keep > 0) std::memcpy(b.get(), buf_.get(), keep);
        buf_ = std::move(b);
        capacity_ = grown;
        return true;
    }
    const pl::File& file_;
    uint64_t offset_ = 0, length_ = 0, base_ = 0;
    size_t size_ = 0, capacity_ = 0;
    std::unique_ptr<unsigned char[]> buf_;
};

// What the walk of a block leaves of its records: the parts that parsed, each with the vertices
// that pass the level-of-detail test. Reading and that test need neither the view nor the
// renderer, so they may run ahead of the drawing on other threads.
struct KeptVertex {
    double x, y;
    unsigned char edge;  // on the block's edge (cut rings only)
};
struct KeptPart {
    int32_t kind;
    int64_t count;  // vertices stored, -1 for a length that holds no whole number of them
    ZEBEnvlopeD box;
    bool tooMany;  // more vertices kept than a part may draw
    size_t first;  // into the scan's vertices
    unsigned kept;
};
struct KeptRecord {
    int32_t block;
    int32_t r;
    bool piece;
    ZEBEnvlopeD box;
    size_t firstPart;  // into the scan's parts
    size_t partCount;
};
struct BlockScan {
    std::vector<KeptRecord> records;
    std::vector<KeptPart> parts;
    std::vector<KeptVertex> vertices;
    void clear() {
        records.clear();
        parts.clear();
        vertices.clear();
    }
    size_t bytes() const {
        return records.size() * sizeof(KeptRecord) + parts.size() * sizeof(KeptPart) +
               vertices.size() * sizeof(KeptVertex);
    }
};

// The read-only inputs of the walk of every block of one pass.
struct ScanSource {
    const pl::File* file;
    const int32_t* offsets;
    const int32_t* wholeCounts;
    const int32_t* pieceCounts;
    const unsigned char* piecesShown;
    const unsigned char* flags;  // column 1 of the record index
    size_t recordCount;
    double rankScale;

    // Rank 0 (within 1e-10) always stays; ranks are never negative.
    bool keeps(double rank) const { return rankScale < rank || (rank >= 0 && rank < 1e-10); }

    // The records block b gives: its whole ones, and its pieces where they are shown.
    int64_t records_of(int32_t b) const {
        const int32_t whole = wholeCounts[b], pieces = pieceCounts[b];
        if (whole < 0 || pieces < 0) return 0;
        return int64_t(whole) + (piecesShown[b] ? pieces : 0);
    }

    // Appends what block b gives to out. A record that does not fit its block ends the walk of
    // that block, a part that does not fit its record the walk of that record.
    void scan(BlockReader& reader, int32_t b, BlockScan& out) const {
        const int32_t whole = wholeCounts[b];
        const int64_t records = records_of(b);
        if (records == 0) return;
        unsigned char hb[ZEBVtnBlockHead::kSize];
        if (!file->read_at(uint64_t(offsets[b]), hb, sizeof hb)) return;
        const ZEBVtnBlockHead head = ZEBVtnBlockHead::read(hb);
        if (head.length <= int32_t(ZEBVtnBlockHead::kSize)) return;
        reader.start(uint64_t(offsets[b]), uint64_t(head.length));
        size_t at = ZEBVtnBlockHead::kSize;
        for (int64_t k = 0; k < records; ++k) {
            const unsigned char* rec = reader.get(at, ZEBVtnFeatureRecord::kSize);
            if (rec == nullptr) break;
            const int32_t r = zeb::get_i32le(rec);
            const int32_t length = zeb::get_i32le(rec + 4);
            const int32_t parts = zeb::get_i32le(rec + 8);
            const size_t size = parts == 0 ? ZEBVtnFeatureRecord::kSize : size_t(std::max(length, 0));
            if (size < ZEBVtnFeatureRecord::kSize || at + size > uint64_t(head.length)) break;
            const size_t recordAt = at;
            at += size;
            if (parts <= 0 || r < 0 || size_t(r) >= recordCount || flags[r] == 1) continue;
            rec = reader.get(recordAt, size);
            if (rec == nullptr) break;
            KeptRecord kr{b, r, k >= whole, box_at(rec + 12), out.parts.size(), 0};
            size_t pat = ZEBVtnFeatureRecord::kSize;
            for (int32_t q = 0; q < parts; ++q) {
                if (pat + ZEBVtnPartRecord::kSize > size) break;
                const unsigned char* part = rec + pat;
                const int32_t kind = zeb::get_i32le(part);
                const int32_t plen = zeb::get_i32le(part + 4);
                if (plen < int32_t(ZEBVtnPartRecord::kSize) || pat + size_t(plen) > size) break;
                pat += size_t(plen);
                const bool cut = kr.piece && kind == ZEBVtnPartRecord::kPolygon;
                KeptPart kp{kind, vtn::part_vertex_count(plen, cut), box_at(part + 8), false, out.vertices.size(), 0};
                keep_vertices(part + ZEBVtnPartRecord::kSize, cut, kp, out.vertices);
                out.parts.push_back(kp);
            }
            kr.partCount = out.parts.size() - kr.firstPart;
            out.records.push_back(kr);
        }
    }

    // The vertices of one part that are drawn: the first of a point, those that pass the rank
    // test (or lie on the block's edge) of lines and rings.
    void keep_vertices(const unsigned char* v, bool cut, KeptPart& kp, std::vector<KeptVertex>& out) const {
        if (kp.count <= 0) return;
        if (kp.kind == ZEBVtnPartRecord::kPoint) {
            out.push_back(KeptVertex{rd_f64(v), rd_f64(v + 8), 0});
            kp.kept = 1;
            return;
        }
        if (kp.kind != ZEBVtnPartRecord::kLine && kp.kind != ZEBVtnPartRecord::kPolygon) return;
        const size_t stride = cut ? ZEBVtnPoint::kCutSize : ZEBVtnPoint::kSize;
        unsigned kept = 0;
        for (int64_t i = 0; i < kp.count; ++i, v += stride) {
            const bool onEdge = cut && v[32] != 0;
            if (!onEdge && !keeps(rd_f64(v + 24))) continue;
            if (kept >= zeb::kMaxDrawPartPoints) {
                kp.tooMany = true;
                break;
            }
            out.push_back(KeptVertex{rd_f64(v), rd_f64(v + 8), static_cast<unsigned char>(onEdge ? 1 : 0)});
            ++kept;
        }
        kp.kept = kept;
    }
};

// The blocks of a pass walked in batches, on worker threads when there is enough to read, and
// handed to the drawing in their order. The workers stay at most a few megabytes ahead.
class ScanPipeline {
public:
    ScanPipeline(const ScanSource& source, std::vector<int32_t> blocks)
        : source_(source), blocks_(std::move(blocks)) {
        // Batches of about the same number of records: blocks near the root hold many more
        // than the leaves, and the drawing waits for each batch in turn.
        int64_t records = 0;
        for (size_t k = 0; k < blocks_.size(); ++k) {
            if (records == 0) starts_.push_back(k);
            records += source_.records_of(blocks_[k]);
            if (records >= kBatchRecords) records = 0;
        }
        starts_.push_back(blocks_.size());
        batches_ = starts_.size() - 1;
        const unsigned hw = std::thread::hardware_concurrency();
        const size_t wanted = std::min<size_t>({kMaxWorkers, hw > 1 ? hw - 1 : 0, batches_ > 1 ? batches_ : 0});
        if (wanted == 0) return;
        results_.resize(batches_);
        ready_.assign(batches_, 0);
        workers_.reserve(wanted);
        try {
            for (size_t k = 0; k < wanted; ++k) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: those started carry the pass alone, or the drawing
            // thread reads itself when none started.
        }
    }
    ~ScanPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    ScanPipeline(const ScanPipeline&) = delete;
    ScanPipeline& operator=(const ScanPipeline&) = delete;

    // Calls draw with the scan of each batch in order.
    template <class Draw>
    void run(Draw draw) {
        if (workers_.empty()) {
            BlockReader reader(*source_.file);
            BlockScan scan;
            for (size_t i = 0; i < batches_; ++i) {
                scan.clear();
                scan_batch(reader, i, scan);
                draw(static_cast<const BlockScan&>(scan));
            }
            return;
        }
        for (size_t i = 0; i < batches_; ++i) {
            BlockScan scan;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return ready_[i] != 0; });
                scan = std::move(results_[i]);
            }
            draw(static_cast<const BlockScan&>(scan));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_ -= scan.bytes();
                consumed_ = i + 1;
            }
            changed_.notify_all();
        }
    }

private:
    static constexpr int64_t kBatchRecords = 64;
    static constexpr size_t kMaxWorkers = 4;
    static constexpr size_t kMaxPendingBytes = size_t(64) << 20;

    void scan_batch(BlockReader& reader, size_t i, BlockScan& out) const {
        for (size_t k = starts_[i]; k < starts_[i + 1]; ++k) source_.scan(reader, blocks_[k], out);
    }

    void work() {
        BlockReader reader(*source_.file);
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The batch the drawing waits for is always taken; others only within the room.
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= batches_ || next_ == consumed_ || pending_ < kMaxPendingBytes;
                });
                if (stop_ || next_ >= batches_) return;
                i = next_++;
            }
            BlockScan scan;
            try {
                scan_batch(reader, i, scan);
            } catch (const std::bad_alloc&) {
                // What did not fit is not drawn.
                scan.clear();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_ += scan.bytes();
                results_[i] = std::move(scan);
                ready_[i] = 1;
            }
            changed_.notify_all();
        }
    }

    const ScanSource& source_;
    const std::vector<int32_t> blocks_;
    std::vector<size_t> starts_;  // first block of each batch, then the end
    size_t batches_ = 0;
    std::vector<BlockScan> results_;
    std::vector<unsigned char> ready_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0, consumed_ = 0, pending_ = 0;
    bool stop_ = false;
};

}  // namespace

std::vector<int32_t> ZEBVtnLayer::read_moved_list() {
    std::vector<int32_t> ids;
    if (!m_movedFile.is_open() || m_movedCount <= 0) return ids;
    std::vector<unsigned char> b(4 * size_t(m_movedCount));
    if (!m_movedFile.read_at(4, b.data(), b.size())) return ids;
    ids.resize(size_t(m_movedCount));
    for (size_t k = 0; k < ids.size(); ++k) ids[k] = zeb::get_i32le(b.data() + 4 * k);
    return ids;
}

void ZEBVtnLayer::select_blocks(CDisplayCondition* view, const ZEBEnvlopeD& viewBox, int32_t block, int level,
                                const ZEBEnvlopeD& area, bool inherited, unsigned char* visible,
                                unsigned char* pieces, ZEBEnvlopeD* areas) {
    if (block >= m_blockCount) return;
    const ZEBEnvlopeD d = view->get_display_envlope(area, getProjection(), GetAngleLock());
    if (block_misses(viewBox, d)) return;
    auto mark = [&] {
        visible[block] = 1;
        pieces[block] = inherited ? 0 : 1;
        if (areas) areas[block] = area;
    };
    if (level >= m_levelCount - 1) {
        mark();
        return;
    }
    const bool inside = block_inside(viewBox, d);
    if (inside) {
        // Every block below lies inside too: marked whole, without their areas converted.
        mark_inside(block, level, area, inherited, visible, pieces, areas);
        return;
    }
    // Points have no pieces: one on a centre line stays in a block above the leaves, so every
    // block that meets the view gives its whole point records.
    if (m_geometryType % 10 == 1) mark();
    for (int k = 0; k < 4; ++k)
        select_blocks(view, viewBox, 4 * block + 1 + k, level + 1, child_area(area, k), inherited, visible, pieces,
                      areas);
}

void ZEBVtnLayer::mark_inside(int32_t block, int level, const ZEBEnvlopeD& area, bool inherited,
                              unsigned char* visible, unsigned char* pieces, ZEBEnvlopeD* areas) {
    if (block >= m_blockCount) return;
    visible[block] = 1;
    // The topmost block inside the view shows the pieces of what lies above it.
    pieces[block] = inherited ? 0 : 1;
    if (areas) areas[block] = area;
    if (level >= m_levelCount - 1) return;
    for (int k = 0; k < 4; ++k)
        mark_inside(4 * block + 1 + k, level + 1, child_area(area, k), true, visible, pieces, areas);
}

void ZEBVtnLayer::do_fit_block(CDisplayCondition* view, const ZEBEnvlopeD& viewBox, unsigned char* visible,
                               unsigned char* pieces) {
    if (view == nullptr || visible == nullptr || pieces == nullptr || m_blockCount <= 0) return;
    std::memset(visible, 0, size_t(m_blockCount));
    std::memset(pieces, 0, size_t(m_blockCount));
    select_blocks(view, viewBox, 0, 0, m_rootArea, false, visible, pieces, nullptr);
}

void ZEBVtnLayer::do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    m_labelDone.assign(size_t(std::max(0, m_recordCount)), 0);
    m_labelCount = 0;
    if (!m_opened || work == nullptr || view == nullptr) return;
    for (int32_t f : read_moved_list()) do_draw_geometry(work, dc, view, f);
    if (m_blockCount != 0) do_draw_block(work, dc, view);
}

void ZEBVtnLayer::do_draw_geometry(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view, int32_t feature) {
    int32_t g = 0, r = 0;
    uint8_t flag = 0;
    // Only features whose geometry lives in the shape records; the others are in the blocks.
    if (feature < 0 || !read_feature_entry(unsigned(feature), g, r, flag) || flag == 0) return;
    zeb::draw_layer_feature(this, work, dc, view, feature);
}

void ZEBVtnLayer::do_draw_geometry_label(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view,
                                         int32_t feature) {
    int32_t g = 0, r = 0;
    uint8_t flag = 0;
    if (feature < 0 || !read_feature_entry(unsigned(feature), g, r, flag) || flag == 0) return;
    zeb::label_layer_feature(this, work, dc, view, feature);
}

namespace {

// What one pass over the blocks needs, taken once.
struct BlockPass {
    ZEBVtnLayer* layer;
    CDrawWork* work;
    pl::Canvas* dc;
    CDisplayCondition* view;
    CProjection* projection;
    bool lock;
    ZEBEnvlopeD viewBox;
    double rankScale;  // the view's scale in layer units per pixel
    CRender* render;
    CStyle* passStyle;
    int labelField;
    bool labels;
    int arrangement;
    std::vector<int> selected;  // sorted
    std::vector<unsigned char> labelBytes;
    int32_t labelCount = 0;
    std::vector<_ZEB_POINT_D> rings;  // display points of a whole polygon's drawable rings
    std::vector<unsigned> ringCounts;

    _ZEB_POINT_D display(double x, double y) const {
        return view->get_display_point(_ZEB_POINT_D(x, y), projection, lock);
    }
    ZEBEnvlopeD display_box(const ZEBEnvlopeD& b) const { return view->get_display_envlope(b, projection, lock); }
    bool is_selected(int f) const { return std::binary_search(selected.begin(), selected.end(), f); }

    // Places the label of the geometry whose pixels the last draw call left.
    void place(LabelKind kind, const std::wstring& text, bool whole) {
        std::vector<std::wstring> lines;
        std::vector<pl::Rect> rects;
        if (kind == LabelKind::Point || kind == LabelKind::Polygon) {
            const int n = kind == LabelKind::Point ? work->MathPointLableByPixels(dc, layer, text.c_str(), lines, rects)
                                                   : work->MathPolygonLableByPixels(dc, layer, text.c_str(), lines, rects);
            for (int k = 0; k < n && size_t(k) < lines.size() && size_t(k) < rects.size(); ++k)
                add(lines[size_t(k)], rects[size_t(k)], 0);
            return;
        }
        // Whole lines are labelled along the line, without changing the layer's own setting.
        switch (whole ? 2 : arrangement) {
            case 0: {
                const int n = work->MathLineLabelSpaceReturnByPixels(dc, layer, text.c_str(), lines, rects);
                for (int k = 0; k < n && size_t(k) < lines.size() && size_t(k) < rects.size(); ++k)
                    add(lines[size_t(k)], rects[size_t(k)], 0);
                break;
            }
            case 1:
                if (work->MathLineLabelSplitByPixels(dc, layer, text.c_str(), rects))
                    for (size_t k = 0; k < text.size() && k < rects.size(); ++k)
                        add(std::wstring(1, text[k]), rects[k], 0);
                break;
            default: {
                pl::Rect rect{};
                double angle = 0;
                if (work->MathLineLabelAlongByPixels(dc, layer, text.c_str(), rect, angle)) add(text, rect, angle);
                break;
            }
        }
    }
    void add(const std::wstring& text, const pl::Rect& r, double angle) {
        put_label(labelBytes, text, r, angle);
        ++labelCount;
    }
};

}  // namespace

void ZEBVtnLayer::do_draw_block(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    BlockPass p{};
    p.layer = this;
    p.work = work;
    p.dc = dc;
    p.view = view;
    p.projection = getProjection();
    p.lock = GetAngleLock();
    p.viewBox = view->get_envlope();
    if (block_misses(p.viewBox, p.display_box(get_envlope()))) return;

    // Ranks are distances in layer units: the scale is brought to them through the root area.
    const ZEBEnvlopeD rootDisplay = p.display_box(m_rootArea);
    const double lw = m_rootArea.get_width() + m_rootArea.get_height();
    const double dw = rootDisplay.get_width() + rootDisplay.get_height();
    p.rankScale = view->get_scale() * (lw > 0 && dw > 0 && std::isfinite(lw / dw) ? lw / dw : 1.0);

    p.render = GetRender();
    if (p.render == nullptr) return;
    const bool group = p.render->GetType() != RENDER_SIMPLE;
    p.passStyle = group ? nullptr : ZEBChooseRenderStyle(p.render, nullptr);
    const int groupField = group ? static_cast<CGroupRender*>(p.render)->GetFieldIndex() : -1;
    p.labelField = GetLabelIndex();
    // Labels are placed only when they will be drawn, so that no other layer loses the room.
    p.labels = dc != nullptr && p.labelField >= 0 && GetVisible() &&
               scale_range_holds(GetLabelMinScale(), GetLabelMaxScale(), view->get_scale()) &&
               scale_range_holds(GetMinScale(), GetMaxScale(), view->get_scale());
    p.arrangement = GetLabelCache() ? GetLabelCache()->arrangement : 2;
    int nsel = 0;
    const int* sel = GetSelectedIds(nsel);
    if (sel != nullptr && nsel > 0) p.selected.assign(sel, sel + nsel);
    std::sort(p.selected.begin(), p.selected.end());

    std::fill(m_blockVisible.begin(), m_blockVisible.end(), 0);
    std::fill(m_blockPieces.begin(), m_blockPieces.end(), 0);
    select_blocks(view, p.viewBox, 0, 0, m_rootArea, false, m_blockVisible.data(), m_blockPieces.data(),
                  m_blockArea.data());

    // Columns 1 and 2 of the record index, read once per pass.
    const size_t n = size_t(m_recordCount);
    std::vector<unsigned char> columns(13 * n);
    if (n > 0 && !m_indexFile.read(uint64_t(vtn::zum_flag_column(m_recordCount)), columns.data(), columns.size()))
        return;
    const unsigned char* flags = columns.data();
    const unsigned char* locations = columns.data() + n;

    const ScanSource source{&m_mainFile.file(), m_blockOffset.data(), m_blockWholeCount.data(),
                            m_blockPieceCount.data(), m_blockPieces.data(), flags, n, p.rankScale};
    std::vector<int32_t> blocks;
    for (int32_t b = 0; b < m_blockCount; ++b)
        if (m_blockVisible[size_t(b)] && source.records_of(b) > 0) blocks.push_back(b);
    ScanPipeline pipeline(source, std::move(blocks));
    pipeline.run([&](const BlockScan& scan) {
        for (const KeptRecord& kr : scan.records) {
            const int32_t r = kr.r;
            const bool piece = kr.piece;
            const int32_t f = zeb::get_i32le(locations + 12 * size_t(r) + 8);
            if (f < 0 || uint32_t(f) >= m_featureCount) continue;
            const ZEBEnvlopeD recordBox = p.display_box(kr.box);
            if (box_misses(p.viewBox, recordBox)) continue;

            const bool selected = p.is_selected(f);
            CStyle* style = p.passStyle;
            bool styleChosen = !group;
            std::wstring text;
            const bool wantText = p.labels && !m_labelDone[size_t(r)];
            bool rowRead = false;
            // A feature gets at most one label per pass, from the first of its parts drawn.
            auto try_label = [&](LabelKind lk, bool whole) {
                if (!wantText || text.empty() || m_labelDone[size_t(r)]) return;
                p.place(lk, text, whole);
                m_labelDone[size_t(r)] = 1;
            };
            p.rings.clear();
            p.ringCounts.clear();
            for (size_t q = 0; q < kr.partCount; ++q) {
                const KeptPart& kp = scan.parts[kr.firstPart + q];
                const int32_t kind = kp.kind;
                // A single part's box is the record's: converted once.
                const bool sameBox = kp.box.minx == kr.box.minx && kp.box.miny == kr.box.miny &&
                                     kp.box.maxx == kr.box.maxx && kp.box.maxy == kr.box.maxy;
                if (box_misses(p.viewBox, sameBox ? recordBox : p.display_box(kp.box))) continue;
                if (!rowRead && (!styleChosen || (wantText && text.empty()))) {
                    rowRead = true;
                    ZEBDataRow* row = get_datarow(unsigned(f));
                    const char* groupCell = nullptr;
                    std::string groupText;
                    if (row != nullptr) {
                        if (groupField >= 0 && (groupCell = row->get_cell_string(unsigned(groupField))) != nullptr)
                            groupText = groupCell;
                        if (wantText) {
                            const char* cell = row->get_cell_string(unsigned(p.labelField));
                            if (cell != nullptr && !ZEBBase::IsMultiByteSpace(cell)) text = pl::utf8_to_wide(cell);
                        }
                    }
                    if (!styleChosen) style = ZEBChooseRenderStyle(p.render, groupCell ? groupText.c_str() : nullptr);
                    styleChosen = true;
                    ZEBReleaseObject(row);
                }
                if (style == nullptr) break;
                const bool cut = piece && kind == ZEBVtnPartRecord::kPolygon;
                if (kp.count <= 0) continue;
                const KeptVertex* v = scan.vertices.data() + kp.first;
                if (kind == ZEBVtnPartRecord::kPoint) {
                    if (piece) continue;
                    work->DrawPoint(dc, style->GetPointStyle(), p.display(v[0].x, v[0].y), selected);
                    try_label(LabelKind::Point, true);
                } else if (kind == ZEBVtnPartRecord::kLine || (kind == ZEBVtnPartRecord::kPolygon && !cut)) {
                    if (kp.tooMany) continue;
                    const unsigned kept = kp.kept;
                    if (kind == ZEBVtnPartRecord::kLine) {
                        if (kept < 2) continue;
                        for (unsigned i = 0; i < kept; ++i) {
                            const _ZEB_POINT_D d = p.display(v[i].x, v[i].y);
                            work->set_org_point(i, d.x, d.y);
                        }
                        work->set_org_point_count(kept);
                        work->DrawLine(dc, style->GetLineStyle(), selected);
                        try_label(LabelKind::Line, !piece);
                    } else if (kept > 2) {
                        // The rings of a whole polygon are filled together so that holes stay open.
                        for (unsigned i = 0; i < kept; ++i) p.rings.push_back(p.display(v[i].x, v[i].y));
                        p.ringCounts.push_back(kept);
                    }
                } else if (cut) {
                    const unsigned kept = kp.kept;
                    if (kp.tooMany || kept <= 2) continue;
                    bool flagged = false;
                    for (unsigned i = 0; i < kept; ++i) {
                        flagged = flagged || v[i].edge != 0;
                        work->set_org_point(i, v[i].x, v[i].y, v[i].edge);
                    }
                    work->set_org_point_count(kept);
                    if (flagged) {
                        work->DrawCutPolygon(dc, style, m_blockArea[size_t(kr.block)], this, selected);
                    } else {
                        for (unsigned i = 0; i < kept; ++i) {
                            const _ZEB_POINT_D d = p.display(v[i].x, v[i].y);
                            work->set_org_point(i, d.x, d.y);
                        }
                        work->DrawPolygon(dc, style, selected);
                    }
                    try_label(LabelKind::Polygon, false);
                }
            }
            if (!p.ringCounts.empty() && style != nullptr) {
                if (p.ringCounts.size() == 1) {
                    work->set_org_point_count(p.ringCounts[0]);
                    for (unsigned i = 0; i < p.ringCounts[0]; ++i) work->set_org_point(i, p.rings[i].x, p.rings[i].y);
                    work->DrawPolygon(dc, style, selected);
                } else {
                    work->DrawPolygonRings(dc, style, selected, p.rings.data(), p.ringCounts.data(),
                                           unsigned(p.ringCounts.size()));
                    // The label goes by the outer ring.
                    work->set_org_point_count(p.ringCounts[0]);
                    for (unsigned i = 0; i < p.ringCounts[0]; ++i) work->set_org_point(i, p.rings[i].x, p.rings[i].y);
                    work->OrgPointToPixelPoint();
                }
                try_label(LabelKind::Polygon, true);
            }
        }
    });

    // The file holds this pass's records only, so that it never grows beyond the largest pass.
    if (p.labelCount > 0 && m_labelFile.is_open() && m_labelFile.write_at(0, p.labelBytes.data(), p.labelBytes.size()) &&
        m_labelFile.truncate(p.labelBytes.size()))
        m_labelCount = p.labelCount;
}

void ZEBVtnLayer::draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) {
    if (!m_opened || work == nullptr || view == nullptr) return;
    for (int32_t f : read_moved_list()) do_draw_geometry_label(work, dc, view, f);
    if (m_labelCount <= 0 || dc == nullptr || !m_labelFile.is_open()) return;
    uint64_t size = 0;
    if (!m_labelFile.size(size)) return;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (size == 0 || !m_labelFile.read_at(0, bytes.data(), bytes.size())) return;
    const int fontSize = GetLabelCache() ? GetLabelCache()->font_size : 12;
    pl::CanvasStateSaver saver(*dc);
    dc->set_bk_color(0);
    dc->set_bk_mode(pl::BkMode::Transparent);
    std::shared_ptr<const pl::Font> font;
    int32_t fontEscapement = 0;
    size_t at = 0;
    for (int32_t k = 0; k < m_labelCount; ++k) {
        if (at + 4 > bytes.size()) break;
        const uint32_t u = zeb::get_u32le(bytes.data() + at);
        const uint64_t total = 4 + 2 * uint64_t(u) + 24;
        if (at + total > bytes.size()) break;
        const unsigned char* p = bytes.data() + at;
        at += size_t(total);
        if (u >= kMaxLabelUnits) continue;
        const std::wstring text = utf16_text(p + 4, u);
        const unsigned char* q = p + 4 + 2 * size_t(u);
        const pl::Rect rect{zeb::get_i32le(q), zeb::get_i32le(q + 4), zeb::get_i32le(q + 8), zeb::get_i32le(q + 12)};
        const double angle = rd_f64(q + 16);
        const int32_t escapement = std::isfinite(angle) ? int32_t(std::lround(std::fmod(angle, 360.0) * 10)) : 0;
        if (!font || escapement != fontEscapement) {
            // The placement measured the text in the renderer's label font; another font
            // (its glyph rendering changes the advances) would overflow the rectangle.
            font = CDrawWork::LabelFont(fontSize, escapement / 10.0);
            fontEscapement = escapement;
            if (!font) return;
            dc->set_font(font);
        }
        if (ZEBBase::isEqual_D(angle, 0))
            dc->draw_text(rect, text);
        else
            dc->text_out(rect.left, rect.top, text);
    }
}
