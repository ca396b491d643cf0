/*
 * Sorts the features of a layer into a quadtree of four levels and answers area queries with
 * candidate ids. A feature stays in the smallest cell whose centre lines it does not cross, or in
 * the first cell whose centre line it meets on the way down. create() files each id under the slot
 * of its cell and writes the counts and ids as one file; open() reads the counts back and derives
 * where each slot's ids begin. A query marks the cells it reaches, reads their slots and merges
 * the ids. The file stores no envelope, so queries must use the same layer envelope that create()
 * used.
 */
#include "layers/ZEBSpatialIndexEngine.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBFile.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBSpatialIndexEngineFile.h"
#include "platform/PlatformFile.h"

namespace {

// The slot of code 0 in kSlotOfCode, the cell that spans the whole layer.
constexpr int kRootSlot = 42;
// Children of code c are c * 5 + 1 to c * 5 + 4, so codes above 24 belong to the deepest level,
// which ends at 24 * 5 + 4 = 124.
constexpr int kLastInnerCode = 24;
// One 32-bit count per slot: 4 * 85 = 340 bytes, followed by the ids.
constexpr uint32_t kHeaderBytes = 4 * ZEBSpatialIndexEngine::kSlotCount;

// True when the box meets the vertical or the horizontal centre line, touching included. Each line
// counts at its full length, even where it runs outside the cell.
bool crosses_centre(const ZEBEnvlopeD& e, double cx, double cy) {
    return (ZEBBase::isGreaterEqual_D(e.maxx, cx) && ZEBBase::isSmallerEqual_D(e.minx, cx)) ||
           (ZEBBase::isSmallerEqual_D(e.miny, cy) && ZEBBase::isGreaterEqual_D(e.maxy, cy));
}

// Child q (1 upper left, 2 upper right, 3 lower left, 4 lower right) of a cell.
ZEBEnvlopeD child_cell(const ZEBEnvlopeD& c, int q) {
    const double cx = c.get_center_x(), cy = c.get_center_y();
    const bool right = q == 2 || q == 4, upper = q == 1 || q == 2;
    return ZEBEnvlopeD(right ? cx : c.minx, upper ? cy : c.miny, right ? c.maxx : cx, upper ? c.maxy : cy);
}

}  // namespace

// Cells in the order of a Hilbert walk in which each cell comes after its first two children.
const int ZEBSpatialIndexEngine::kSlotOfCode[125] = {
    42, 31, 53, 10, 74, -1, 28, 34, 23, 39, -1, 50, 56, 45, 61, -1, 18, 13, 2,  7,  -1, 71, 66, 77, 82,
    -1, -1, -1, -1, -1, -1, 27, 29, 26, 30, -1, 33, 35, 32, 36, -1, 25, 24, 21, 22, -1, 38, 37, 40, 41,
    -1, -1, -1, -1, -1, -1, 49, 51, 48, 52, -1, 55, 57, 54, 58, -1, 47, 46, 43, 44, -1, 60, 59, 62, 63,
    -1, -1, -1, -1, -1, -1, 20, 16, 19, 17, -1, 15, 14, 11, 12, -1, 1,  3,  0,  4,  -1, 9,  8,  5,  6,
    -1, -1, -1, -1, -1, -1, 70, 69, 72, 73, -1, 68, 64, 67, 65, -1, 76, 75, 78, 79, -1, 81, 83, 80, 84};

// Either array may be null after a failed allocation; open() and create() test for that before
// they use them.
ZEBSpatialIndexEngine::ZEBSpatialIndexEngine(ZEBFeatureLayer* layer, const char* path)
    : m_layer(layer), m_path(path ? ZEBBase::ZEBCloneMultiByte(path) : nullptr),
      m_first(static_cast<int*>(ZEBMalloc(sizeof(int) * kSlotCount))),
      m_count(static_cast<int*>(ZEBMalloc(sizeof(int) * kSlotCount))) {
    if (m_first) std::memset(m_first, 0, sizeof(int) * kSlotCount);
    if (m_count) std::memset(m_count, 0, sizeof(int) * kSlotCount);
}

ZEBSpatialIndexEngine::~ZEBSpatialIndexEngine() {
    ZEBFree(m_path);
    ZEBFree(m_first);
    ZEBFree(m_count);
}

int* ZEBSpatialIndexEngine::create_id_list(ZEBEnvlopeD, int&) { return nullptr; }

// Walks down until the box meets a centre line or the deepest level is reached. In a layer of 0 to
// 8 both ways, the box (4.5, 0.5) to (5.5, 1.5) goes lower right to code 4, then lower left to 4 *
// 5 + 3 = 23, whose centre (5, 1) it crosses, and gets slot 77.
int ZEBSpatialIndexEngine::macth_grid_code(ZEBEnvlopeD feature, ZEBEnvlopeD cell, int code) {
    for (;;) {
        const double cx = cell.get_center_x(), cy = cell.get_center_y();
        if (crosses_centre(feature, cx, cy)) return kSlotOfCode[code];
        // The box meets neither centre line here, so its upper bounds alone tell which side it
        // lies on.
        const bool right = ZEBBase::isGreater_D(feature.maxx, cx);
        const bool upper = ZEBBase::isGreater_D(feature.maxy, cy);
        const int q = upper ? (right ? 2 : 1) : (right ? 4 : 3);
        const int child = code * 5 + q;
        // Cells of the deepest level are not divided further, so no centre test follows.
        if (child > kLastInnerCode) return kSlotOfCode[child];
        cell = child_cell(cell, q);
        code = child;
    }
}

// Marks codes, not slots. In a layer of 0 to 8 both ways, the query (4.5, 4.5) to (4.8, 4.8) marks
// 0, 2, 13 and 68. The query is compared with centre lines only, not with the outer edges of the
// cell, so one that lies outside the layer still reaches cells along the border.
void ZEBSpatialIndexEngine::macth_grid_list(ZEBEnvlopeD query, ZEBEnvlopeD cell, int code, bool* hits) {
    if (hits == nullptr || code < 0 || code > 124) return;
    const double cx = cell.get_center_x(), cy = cell.get_center_y();
    if (crosses_centre(query, cx, cy)) hits[code] = true;
    auto visit = [&](int q) {
        // The cell itself counts too: features that meet its centre lines are filed here and may
        // reach into the child being visited.
        hits[code] = true;
        const int child = code * 5 + q;
        if (child > kLastInnerCode) hits[child] = true;
        else macth_grid_list(query, child_cell(cell, q), child, hits);
    };
    // Strict comparisons are enough, because a feature that touches a centre line is filed in this
    // cell and not in a child. A large query can visit all four children.
    if (ZEBBase::isGreater_D(query.maxx, cx)) {
        if (ZEBBase::isGreater_D(query.maxy, cy)) visit(2);
        if (ZEBBase::isSmaller_D(query.miny, cy)) visit(4);
    }
    if (ZEBBase::isSmaller_D(query.minx, cx)) {
        if (ZEBBase::isGreater_D(query.maxy, cy)) visit(1);
        if (ZEBBase::isSmaller_D(query.miny, cy)) visit(3);
    }
}

// ---- the file engine ----

ZEBSpatialIndexEngineFile::ZEBSpatialIndexEngineFile(ZEBFeatureLayer* layer, const char* path)
    : ZEBSpatialIndexEngine(layer, path) {}

// Also releases the file that a failed open() leaves behind in m_file.
ZEBSpatialIndexEngineFile::~ZEBSpatialIndexEngineFile() { ZEBReleaseObject(m_file); }

namespace {

// Holds the converted path and frees it on every return of the function that declares it.
struct WideName {
    ZEBCHAR* p;
    explicit WideName(const char* s) : p(ZEBBase::ZEBCreateWideCharFromMultiByte(s)) {}
    ~WideName() { ZEBFree(p); }
};

}  // namespace

// Accepts a file only if its size and its total of ids fit the layer. The ids themselves are not
// read here; create_id_list() filters them later.
bool ZEBSpatialIndexEngineFile::open() {
    if (m_layer == nullptr || m_path == nullptr || m_first == nullptr || m_count == nullptr) return false;
    WideName wide(m_path);
    if (wide.p == nullptr) return false;
    m_file = ZEBFile::openFile(wide.p);
    if (m_file == nullptr) return false;
    uint32_t high = 0;
    const uint64_t size = m_file->getFileSize(&high) | (uint64_t(high) << 32);
    unsigned char head[kHeaderBytes];
    // Offsets into the file are 32-bit.
    if (size < kHeaderBytes || size > ZEBFile::kMaxTransfer || !m_file->readBytes(0, kHeaderBytes, head)) return false;
    uint64_t total = 0;
    for (int s = 0; s < kSlotCount; ++s) {
        const int32_t c = zeb::get_i32le(head + 4 * s);
        if (c < 0) return false;
        // Running sum of the earlier counts: counts of 2, 0 and 3 give first positions 0, 2 and 2.
        m_first[s] = static_cast<int>(total);
        m_count[s] = c;
        total += static_cast<uint64_t>(c);
    }
    // The file holds neither the envelope nor the feature count: a total that differs from
    // the layer's is an index of other data.
    const int features = m_layer->GetGeometryCount();
    // With 10 features the file must be exactly 340 + 40 = 380 bytes long.
    return size == kHeaderBytes + 4 * total && features >= 0 && total == static_cast<uint64_t>(features);
}

// Builds the whole image in memory before the file is created, so a refusal up to that point
// leaves the disk alone.
bool ZEBSpatialIndexEngineFile::create() {
    if (m_layer == nullptr || m_path == nullptr || m_first == nullptr || m_count == nullptr) return false;
    WideName wide(m_path);
    if (wide.p == nullptr) return false;
    const ZEBEnvlopeD e = m_layer->get_envlope();
    // The cells come from halving both sides, so an envelope without width or height gets no
    // index. The negated form also refuses NaN.
    if (!(e.get_width() > 0 && e.get_height() > 0)) return false;
    const int n = std::max(0, m_layer->GetGeometryCount());
    std::vector<std::vector<int32_t>> lists(kSlotCount);
    for (int j = 0; j < n; ++j) {
        ZEBGeometry* g = m_layer->get_geometry(static_cast<unsigned>(j));
        // An unreadable record stays findable: the root cell answers every query.
        int slot = kRootSlot;
        if (g != nullptr) {
            slot = macth_grid_code(ZEBEnvlopeD(g->get_min_x(), g->get_min_y(), g->get_max_x(), g->get_max_y()), e, 0);
            ZEBReleaseObject(g);
        }
        if (slot < 0 || slot >= kSlotCount) slot = kRootSlot;
        lists[static_cast<size_t>(slot)].push_back(j);
    }
    // Each feature went into exactly one list, so the ids fill the space behind the counts
    // completely.
    std::vector<unsigned char> bytes(kHeaderBytes + 4 * static_cast<size_t>(n));
    size_t at = kHeaderBytes;
    int running = 0;
    // Writes ids in slot order, the order open() relies on when it sums up the counts; within a
    // slot they ascend.
    for (int s = 0; s < kSlotCount; ++s) {
        m_first[s] = running;
        m_count[s] = static_cast<int>(lists[s].size());
        running += m_count[s];
        zeb::put_i32le(bytes.data() + 4 * s, m_count[s]);
        for (int32_t id : lists[s]) {
            zeb::put_i32le(bytes.data() + at, id);
            at += 4;
        }
    }
    m_file = ZEBFile::createFile(wide.p, true);
    if (m_file == nullptr) return false;
    const bool ok = bytes.size() <= ZEBFile::kMaxTransfer &&
                    m_file->writeBytes(0, static_cast<uint32_t>(bytes.size()), bytes.data()) &&
                    m_file->getFileSize(nullptr) == bytes.size();
    // The handle is released before the incomplete file is removed, and the pointer is cleared so
    // that the destructor does not release it again.
    if (!ok) {
        ZEBReleaseObject(m_file);
        m_file = nullptr;
        pl::remove_regular_file(m_path);
    }
    return ok;
}

// Reads the ids of one slot into a new array that the caller frees with ZEBFree. An empty slot, a
// failed read and a failed allocation all give null with count 0.
int* ZEBSpatialIndexEngineFile::_create_id_list(int slot, int& count) {
    count = 0;
    if (m_file == nullptr || slot < 0 || slot >= kSlotCount || m_count[slot] <= 0) return nullptr;
    const uint32_t n = static_cast<uint32_t>(m_count[slot]);
    std::vector<unsigned char> bytes(4 * static_cast<size_t>(n));
    // m_first counts ids, not bytes: a first position of 10 lies at byte 340 + 40 = 380.
    if (!m_file->readBytes(kHeaderBytes + 4 * static_cast<uint32_t>(m_first[slot]), 4 * n, bytes.data())) return nullptr;
    int* ids = static_cast<int*>(ZEBMalloc(sizeof(int) * n));
    if (ids == nullptr) return nullptr;
    for (uint32_t k = 0; k < n; ++k) ids[k] = zeb::get_i32le(bytes.data() + 4 * k);
    count = static_cast<int>(n);
    return ids;
}

// The result follows the order of the cell codes, parents before their children, and is not sorted
// by id.
int* ZEBSpatialIndexEngineFile::create_id_list(ZEBEnvlopeD query, int& count) {
    count = 0;
    if (m_layer == nullptr || m_file == nullptr) return nullptr;
    bool hits[125] = {};
    macth_grid_list(query, m_layer->get_envlope(), 0, hits);
    const int features = m_layer->GetGeometryCount();
    std::vector<int> out;
    // A damaged index that still has the right counts can file one id twice; a feature is
    // still answered once.
    std::vector<char> seen(static_cast<size_t>(features > 0 ? features : 0), 0);
    bool slotRead[kSlotCount] = {};
    for (int code = 0; code < 125; ++code) {
        const int slot = kSlotOfCode[code];
        // Codes such as 5 or 10 name no cell; the table holds -1 for them.
        if (!hits[code] || slot < 0 || slotRead[slot]) continue;
        slotRead[slot] = true;
        int n = 0;
        int* ids = _create_id_list(slot, n);
        // Ids beyond the layer come from an index the layer outgrew; they name no feature.
        for (int k = 0; k < n; ++k) {
            const int id = ids[k];
            if (id < 0 || id >= features || seen[static_cast<size_t>(id)]) continue;
            seen[static_cast<size_t>(id)] = 1;
            out.push_back(id);
        }
        ZEBFree(ids);
    }
    if (out.empty()) return nullptr;
    int* result = static_cast<int*>(ZEBMalloc(sizeof(int) * out.size()));
    if (result == nullptr) return nullptr;
    std::memcpy(result, out.data(), sizeof(int) * out.size());
    // Set only once the array is filled, so every null result comes with count 0.
    count = static_cast<int>(out.size());
    return result;
}

// ---- the factory ----

ZEBSpatialIndexEngine* ZEBSpatialIndexEngineFactory::create_spatial_index_engine(const char* path,
                                                                                ZEBFeatureLayer* layer) {
    auto* engine = new ZEBSpatialIndexEngineFile(layer, path);
    // On failure the engine is released together with all it holds, and the caller gets null.
    if (engine->open()) return engine;
    ZEBReleaseObject(engine);
    return nullptr;
}

ZEBSpatialIndexEngine* ZEBSpatialIndexEngineFactory::create_spatial_index(const char* path, ZEBFeatureLayer* layer) {
    auto* engine = new ZEBSpatialIndexEngineFile(layer, path);
    if (engine->create()) return engine;
    ZEBReleaseObject(engine);
    return nullptr;
}

// Builds a new index when the existing one cannot be opened or does not fit the layer's feature
// count; null when that fails as well.
ZEBSpatialIndexEngine* ZEBSpatialIndexEngineFactory::open_or_create(const char* path, ZEBFeatureLayer* layer) {
    if (ZEBSpatialIndexEngine* e = create_spatial_index_engine(path, layer)) return e;
    return create_spatial_index(path, layer);
}
