/*
 * Converts a feature layer into a VTN set: a .gsf file of blocks, a .ZUM record index and an .HWC
 * attribute table. Passes over the geometries build a full quadtree, assign features to its cells
 * and tally the set's bytes. Blocks are then written breadth first, a parent's features and pieces
 * being cut at its centre into pieces for its four children. The cells, the tally and the block
 * positions are members shared by these steps, so building, listing and writing must run in that
 * order. The first failure's reason is kept and reported once through GDAL.
 */
#include "vtn/ZEBVtnConvertEngine.h"

#include <cpl_error.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBGeometry.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVertexRank.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"
#include "vtn/ZEBVtnTempFile.h"

namespace {

using GeometryPtr = std::unique_ptr<ZEBGeometry, ZEBObjectReleaser>;

// A part of the whole run's progress: fraction x of a step is offset + span * x overall.
struct SubRange {
    // A null cb is allowed and mutes the step; arg is handed back to the callback untouched.
    ZEBVtnProgressFunc cb;
    void* arg;
    double offset;
    double span;
};

// Adapter with the callback's own signature; arg must point at a SubRange that outlives the step.
// With offset 0 and span 0.1, a step's 0.05 is passed on as 0.005. The message is dropped and the
// callback's return value is not looked at, so a callback cannot stop the run from here.
int sub_progress(double x, const char* message, void* arg) {
    const SubRange* r = static_cast<const SubRange*>(arg);
    if (r != nullptr && r->cb != nullptr) r->cb(r->offset + r->span * x, "", r->arg);
    return 0;
}

void report(ZEBVtnProgressFunc cb, void* arg, double f) {
    if (cb != nullptr) cb(f, "", arg);
}

// Shape types come in families ten apart, as in the shapefile format: 1, 11 and 21 are the plain,
// Z and measured point. A type outside the three families, such as 8 for multipoints, matches none
// of these tests and gets no parts in a record.
bool is_point_type(int t) { return t == 1 || t == 11 || t == 21; }
bool is_line_type(int t) { return t == 3 || t == 13 || t == 23; }
bool is_polygon_type(int t) { return t == 5 || t == 15 || t == 25; }

// Byte image of one record under construction.
struct RecordBuf {
    std::vector<unsigned char> b;
    bool oversized = false;  // a part would pass the 32-bit lengths of the set
    size_t put_i32(int32_t v) {
        const size_t at = b.size();
        b.resize(at + 4);
        zeb::put_i32le(b.data() + at, v);
        return at;
    }
    void put_f64(double v) {
        const size_t at = b.size();
        b.resize(at + 8);
        zeb::put_f64le(b.data() + at, v);
    }
    void put_u8(uint8_t v) { b.push_back(v); }
};

struct Box3 {
    double minx = 0, miny = 0, minz = 0, maxx = 0, maxy = 0, maxz = 0;
    // False until the first point arrives. Without it the initial zeros would count as a point: a
    // box over (3, 4) and (5, 6) must start at 3 and not at 0.
    bool any = false;
    void add(double x, double y, double z) {
        if (!any) {
            minx = maxx = x;
            miny = maxy = y;
            minz = maxz = z;
            any = true;
            return;
        }
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
        minz = std::min(minz, z);
        maxz = std::max(maxz, z);
    }
    // Adding the two extreme corners of o covers the whole of o. An empty box is skipped, or its
    // zeros would stretch this one to the origin.
    void add(const Box3& o) {
        if (!o.any) return;
        add(o.minx, o.miny, o.minz);
        add(o.maxx, o.maxy, o.maxz);
    }
    vtn::Bounds6 bounds() const { return {minx, miny, minz, maxx, maxy, maxz}; }
};

// Appends one part: kind, length, bounds over its points, then the ranked points (with their
// cut flags in a polygon piece). Ranks come from the removal order over the part's points.
void append_part(RecordBuf& rec, int32_t kind, const std::vector<ZEBVtnTempFile::Point>& pts, bool with_flags) {
    const size_t stride = with_flags ? ZEBVtnPoint::kCutSize : ZEBVtnPoint::kSize;
    // The limit is divided by the stride instead of multiplying the point count, so the test
    // itself cannot overflow. A part that is too long appends nothing and raises the flag, so
    // callers must look at oversized before they use the bytes.
    if (pts.size() > (size_t(vtn::kMaxStoredOffset) - ZEBVtnPartRecord::kSize) / stride) {
        rec.oversized = true;
        return;
    }
    // The rank state is one per thread and holds a single sequence: setting the count and points,
    // ranking, and reading the ranks back must finish for this part before another part begins.
    VertexRankSetCount(int(pts.size()));
    Box3 box;
    for (size_t i = 0; i < pts.size(); ++i) {
        VertexRankSetPoint(int(i), pts[i].x, pts[i].y);
        box.add(pts[i].x, pts[i].y, pts[i].z);
    }
    VertexRankByRemoval();
    ZEBVtnPartRecord head;
    head.kind = kind;
    head.length = int32_t(ZEBVtnPartRecord::kSize + stride * pts.size());
    head.bounds = box.bounds();
    const size_t at = rec.b.size();
    rec.b.resize(at + size_t(head.length));
    // Taken after the resize, because growing the vector may move its bytes.
    unsigned char* p = rec.b.data() + at;
    head.write(p);
    p += ZEBVtnPartRecord::kSize;
    for (size_t i = 0; i < pts.size(); ++i) {
        ZEBVtnPoint v{pts[i].x, pts[i].y, pts[i].z, VertexRankGet(int(i))};
        v.write(p);
        // The flag byte sits behind the point's own bytes, which is why a cut point's stride is
        // the larger one. Any flag other than 0 is stored as 1.
        if (with_flags) p[ZEBVtnPoint::kSize] = pts[i].flag != 0 ? 1 : 0;
        p += stride;
    }
}

// Compares x and y within the tolerance of isEqual_D and leaves z out, so vertices that differ in
// z alone count as the same.
bool same_xy(double x0, double y0, double x1, double y1) {
    return ZEBBase::isEqual_D(x0, x1) && ZEBBase::isEqual_D(y0, y1);
}

// Whole record of one feature: the head with the geometry's box, then every part the kind
// allows; the part count is the number of parts actually written. A geometry that cannot be
// read gives a record without parts.
void build_whole_record(int32_t feature, ZEBGeometry* g, RecordBuf& rec) {
    rec.b.clear();
    rec.oversized = false;
    ZEBVtnFeatureRecord head;
    head.record_number = feature;
    head.bounds = {0, 0, 0, 0, 0, 0};
    // Room for the head is taken first and filled at the very end, when the part count and the
    // total length are known.
    rec.b.resize(ZEBVtnFeatureRecord::kSize);
    int32_t parts = 0;
    if (g != nullptr) {
        double b[4];
        g->get_bounds(b);
        // The four values come as min x, min y, max x, max y. The feature's own z range stays 0,
        // while the heads of its point and line parts carry theirs.
        head.bounds = {b[0], b[1], 0, b[2], b[3], 0};
        const int type = int(g->get_type());
        const unsigned nparts = g->get_geometry_segment_count();
        std::vector<ZEBVtnTempFile::Point> pts;
        for (unsigned j = 0; j < nparts; ++j) {
            const unsigned n = g->get_geometry_segment_point_count(j);
            pts.clear();
            if (is_point_type(type)) {
                // The continue also passes by the part counter, so an empty part is neither
                // written nor counted.
                if (n == 0) continue;
                pts.push_back({g->get_geometry_segment_point_x(j, 0), g->get_geometry_segment_point_y(j, 0),
                               g->get_geometry_segment_point_z(j, 0), 0});
                Box3 box;
                box.add(pts[0].x, pts[0].y, pts[0].z);
                ZEBVtnPartRecord ph{ZEBVtnPartRecord::kPoint, int32_t(ZEBVtnPartRecord::kSize + ZEBVtnPoint::kSize),
                                    box.bounds()};
                const size_t at = rec.b.size();
                rec.b.resize(at + size_t(ph.length));
                ph.write(rec.b.data() + at);
                // A lone point gets rank 0, the same as the first point of a longer part.
                ZEBVtnPoint{pts[0].x, pts[0].y, pts[0].z, 0}.write(rec.b.data() + at + ZEBVtnPartRecord::kSize);
            } else if (is_line_type(type)) {
                if (n == 0) continue;
                for (unsigned i = 0; i < n; ++i) {
                    const double x = g->get_geometry_segment_point_x(j, i), y = g->get_geometry_segment_point_y(j, i);
                    // The comparison is with the last vertex kept and not with the previous source
                    // vertex. whole_record_size compares the same way; if the two differed, the
                    // measured length would no longer match the record.
                    if (!pts.empty() && same_xy(pts.back().x, pts.back().y, x, y)) continue;
                    pts.push_back({x, y, g->get_geometry_segment_point_z(j, i), 0});
                }
                // A line whose points coincide, say A A A, shrinks to A and is written as A A, so
                // that a line part has at least two points.
                if (pts.size() == 1) pts.push_back(pts[0]);
                append_part(rec, ZEBVtnPartRecord::kLine, pts, false);
            } else if (is_polygon_type(type)) {
                for (unsigned i = 0; i < n; ++i)
                    pts.push_back({g->get_geometry_segment_point_x(j, i), g->get_geometry_segment_point_y(j, i), 0, 0});
                // Polygon vertices go in unthinned, a closing point included, and with z set to 0;
                // cut_cell does the trimming for pieces. No flags are stored, so this part has the
                // shorter stride and cannot be passed on as a piece.
                append_part(rec, ZEBVtnPartRecord::kPolygon, pts, false);
            } else {
                continue;
            }
            ++parts;
        }
    }
    head.part_count = parts;
    // A length that does not fit the 32-bit field becomes -1. write_cell_block goes by the byte
    // count of the buffer, not by this field.
    head.length = rec.b.size() > size_t(vtn::kMaxStoredOffset) ? -1 : int32_t(rec.b.size());
    head.write(rec.b.data());
}

// Length of the whole record build_whole_record makes of g, from its point counts alone.
int64_t whole_record_size(ZEBGeometry* g) {
    int64_t size = int64_t(ZEBVtnFeatureRecord::kSize);
    if (g == nullptr) return size;
    const int type = int(g->get_type());
    const int64_t part = int64_t(ZEBVtnPartRecord::kSize), point = int64_t(ZEBVtnPoint::kSize);
    const unsigned nparts = g->get_geometry_segment_count();
    for (unsigned j = 0; j < nparts; ++j) {
        const unsigned n = g->get_geometry_segment_point_count(j);
        if (is_point_type(type)) {
            if (n > 0) size += part + point;
        } else if (is_line_type(type)) {
            if (n == 0) continue;
            int64_t kept = 1;
            double lx = g->get_geometry_segment_point_x(j, 0), ly = g->get_geometry_segment_point_y(j, 0);
            for (unsigned i = 1; i < n; ++i) {
                const double x = g->get_geometry_segment_point_x(j, i), y = g->get_geometry_segment_point_y(j, i);
                if (same_xy(lx, ly, x, y)) continue;
                lx = x;
                ly = y;
                ++kept;
            }
            // Three coinciding points give kept = 1 but count as two, matching the doubled point
            // in the record.
            size += part + point * std::max<int64_t>(kept, 2);
        } else if (is_polygon_type(type)) {
            size += part + point * int64_t(n);
        }
    }
    return size;
}

// A byte copy into a new file of the usual mode: the table of a set is edited later, even when
// the source table was read-only.
bool copy_bytes(const std::string& from, const std::string& to) {
    pl::File in, out;
    uint64_t size = 0;
    if (!in.open(from, pl::File::Mode::ReadOnly) || !in.size(size)) return false;
    if (!out.open(to, pl::File::Mode::CreateTruncate)) return false;
    std::vector<unsigned char> buf(1 << 16);
    // An empty source gives an empty target. A failure in the loop leaves a partly written target,
    // which the caller has to remove.
    for (uint64_t at = 0; at < size;) {
        const size_t n = size_t(std::min<uint64_t>(buf.size(), size - at));
        if (!in.read_at(at, buf.data(), n) || !out.write_at(at, buf.data(), n)) return false;
        at += n;
    }
    return true;
}

// "a.GSF" passes, while ".gsf" and "dir/.gsf" fail because nothing would stand in front of the
// extension.
bool ends_with_gsf(const std::string& p) {
    if (p.size() < 4) return false;
    std::string e = p.substr(p.size() - 4);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e == ".gsf" && p.size() > 4 && p[p.size() - 5] != '/';
}

}  // namespace

ZEBVtnConvertEngine::ZEBVtnConvertEngine() = default;

// Keeps the first reason given: a deep step names the exact cause, and the more general message of
// an outer step then changes nothing. The result is false in any case, so that callers can fail
// and return in one statement.
bool ZEBVtnConvertEngine::fail_because(const std::string& why) {
    if (m_reason.empty()) m_reason = why;
    return false;
}

// m_setBytes is the running tally of the set, raised by the tree pass and by each piece made or
// copied. A set of exactly the limit still passes. Calling this when the set is too large also
// records the reason, so callers need just return failure.
bool ZEBVtnConvertEngine::too_large() {
    if (m_setBytes <= m_offsetLimit) return false;
    fail_because(m_offsetLimit == vtn::kMaxStoredOffset
                     ? "the VTN set would exceed the format's size limit of 2 GiB; choose fewer levels"
                     : "the VTN set would exceed its size limit of " + std::to_string(m_offsetLimit) + " bytes");
    return true;
}
ZEBVtnConvertEngine::~ZEBVtnConvertEngine() = default;

// The pointer leads into m_cells and is void once another tree is built.
SpatialIndexForConvert* ZEBVtnConvertEngine::get_cell(int id) {
    if (id < 0 || size_t(id) >= m_cells.size()) return nullptr;
    return &m_cells[size_t(id)];
}

// Takes the next slot of a table already sized for the full tree. Because the table does not grow
// here, references and pointers to other cells stay good. Answers -1 when the table is full.
int ZEBVtnConvertEngine::add_cell(const ZEBEnvlopeD& env, int parent) {
    const int id = m_cellCounter;
    if (id < 0 || size_t(id) >= m_cells.size()) return -1;
    SpatialIndexForConvert& c = m_cells[size_t(id)];
    c = SpatialIndexForConvert();
    c.id = id;
    c.minx = env.minx;
    c.miny = env.miny;
    c.maxx = env.maxx;
    c.maxy = env.maxy;
    if (parent >= 0) {
        SpatialIndexForConvert& p = m_cells[size_t(parent)];
        // Children are listed in the order they are added, which the breadth-first listing and the
        // cutting both rely on.
        if (p.child_count < 4) p.children[p.child_count++] = id;
    }
    ++m_cellCounter;
    return id;
}

// Builds the subtree depth first, so ids run down one branch before the next: with 3 levels the NE
// child is cell 1, its children are 2 to 5 and the SE child is 6. Depth counts the levels left,
// this one included; at levels = 1 the root alone is made.
void ZEBVtnConvertEngine::split_cell(const ZEBEnvlopeD& env, int depth, int parent) {
    --depth;
    if (depth < 0) return;
    const int id = add_cell(env, parent);
    if (id < 0 || depth == 0) return;
    const double cx = env.get_center_x(), cy = env.get_center_y();
    // The order NE, SE, NW, SW is the order of the blocks in the file and must match the quadrant
    // indices that cut_item walks.
    split_cell(ZEBEnvlopeD(cx, cy, env.maxx, env.maxy), depth, id);  // NE
    split_cell(ZEBEnvlopeD(cx, env.miny, env.maxx, cy), depth, id);  // SE
    split_cell(ZEBEnvlopeD(env.minx, cy, cx, env.maxy), depth, id);  // NW
    split_cell(ZEBEnvlopeD(env.minx, env.miny, cx, cy), depth, id);  // SW
}

// Finds a child by exact equality of its bounds. That works because the search derives its
// quadrants from the same centres and corners as split_cell; computing them in another way on
// either side would break the match.
int ZEBVtnConvertEngine::find_child_cell(const ZEBEnvlopeD& env, int cell) const {
    if (cell < 0 || size_t(cell) >= m_cells.size()) return -1;
    const SpatialIndexForConvert& c = m_cells[size_t(cell)];
    for (int k = 0; k < c.child_count; ++k) {
        const SpatialIndexForConvert& ch = m_cells[size_t(c.children[k])];
        if (ch.minx == env.minx && ch.miny == env.miny && ch.maxx == env.maxx && ch.maxy == env.maxy) return ch.id;
    }
    return -1;
}

// Descends to the smallest cell that holds the envelope without touching a centre line. With a
// root of 0 to 8 on both axes and 3 levels, an envelope of 5 to 6 goes past centre 4 into the NE
// cell, 4 to 8, and stays there because it touches centre 6.
int ZEBVtnConvertEngine::find_cell_for_envelope(const ZEBEnvlopeD& e, const ZEBEnvlopeD& cellEnv, int depth,
                                                int parent) {
    const int cell = parent < 0 ? 0 : find_child_cell(cellEnv, parent);
    if (cell < 0) return parent;
    // The root is level 1. With m_levels = 3, a depth of 3 gives 1 and a depth of 1 gives 3.
    const int level = m_levels - depth + 1;
    --depth;
    m_deepest = std::max(m_deepest, level);
    const double cx = cellEnv.get_center_x(), cy = cellEnv.get_center_y();
    // Touching the line within the tolerance counts as crossing, so a feature that lies on a
    // border stays in the parent and is not given to one side by chance.
    const bool crosses_x = ZEBBase::isGreaterEqual_D(e.maxx, cx) && ZEBBase::isSmallerEqual_D(e.minx, cx);
    const bool crosses_y = ZEBBase::isSmallerEqual_D(e.miny, cy) && ZEBBase::isGreaterEqual_D(e.maxy, cy);
    if (depth == 0 || crosses_x || crosses_y) return cell;
    // Nothing crosses here, so the envelope lies wholly on one side of each centre line and
    // testing its maximum is enough.
    const bool east = ZEBBase::isGreater_D(e.maxx, cx) != 0, north = ZEBBase::isGreater_D(e.maxy, cy) != 0;
    ZEBEnvlopeD next;
    if (east && north)
        next = ZEBEnvlopeD(cx, cy, cellEnv.maxx, cellEnv.maxy);
    else if (east)
        next = ZEBEnvlopeD(cx, cellEnv.miny, cellEnv.maxx, cy);
    else if (north)
        next = ZEBEnvlopeD(cellEnv.minx, cy, cx, cellEnv.maxy);
    else
        next = ZEBEnvlopeD(cellEnv.minx, cellEnv.miny, cx, cy);
    return find_cell_for_envelope(e, next, depth, cell);
}

void ZEBVtnConvertEngine::collect_cell_ids(SpatialIndexForConvert* cell) {
    if (cell == nullptr) return;
    // Ids were appended in ascending feature order during the one assignment pass.
    cell->id_count = int32_t(cell->ids.size());
    // A leaf has no children, so the recursion ends there.
    if (cell->child_count == 4)
        for (int k = 0; k < 4; ++k) collect_cell_ids(get_cell(cell->children[k]));
}

// Lists a full four-way tree without a queue: the parent of entry i is entry (i - 1) / 4, and i is
// its child (i - 1) % 4. Entry 7, for example, is child 2 (NW) of entry 1. The position in this
// list is the block number in the file, which differs from the cell's id. Total must be the size
// of the full tree, as inner cells need four children.
void ZEBVtnConvertEngine::list_cells_breadth_first(SpatialIndexForConvert* root, int total,
                                                   std::vector<SpatialIndexForConvert*>& list) {
    list.clear();
    if (root == nullptr || total <= 0) return;
    list.reserve(size_t(total));
    list.push_back(root);
    for (int i = 1; i < total; ++i) {
        SpatialIndexForConvert* parent = list[size_t((i - 1) / 4)];
        list.push_back(get_cell(parent->children[(i - 1) % 4]));
    }
}

// Kind 0 takes features of any geometry type; the number assigned is dropped.
SpatialIndexForConvert* ZEBVtnConvertEngine::build_quadtree(ZEBFeatureLayer* layer, int levels, int& deepest,
                                                            ZEBVtnProgressFunc cb, void* arg) {
    int assigned = 0;
    return build_quadtree_of_kind(layer, levels, deepest, 0, assigned, cb, arg);
}

// Runs over the layer twice: first for the root's bounds, then to put features into cells, since
// no cell can be laid out before the full extent is known. It resets the cell table, the lengths
// and the byte tally, so a pointer from an earlier call is no longer usable. Null means no layer
// or a level count out of range.
SpatialIndexForConvert* ZEBVtnConvertEngine::build_quadtree_of_kind(ZEBFeatureLayer* layer, int levels, int& deepest,
                                                                    int kind, int& assigned, ZEBVtnProgressFunc cb,
                                                                    void* arg) {
    deepest = 0;
    assigned = 0;
    if (layer == nullptr || levels < 1 || levels > vtn::kMaxLevelCount) return nullptr;
    m_cellCounter = 0;
    m_deepest = 0;
    m_levels = levels;
    m_totalCells = int(vtn::block_count_for_levels(levels));
    m_cells.assign(size_t(m_totalCells), SpatialIndexForConvert());
    // The tally starts with what is written whatever the features are: the file head and one block
    // head per cell, which makes 21 block heads for 3 levels.
    m_setBytes = int64_t(ZEBVtnHead::kSize) + int64_t(ZEBVtnBlockHead::kSize) * m_totalCells;

    const int n = layer->GetGeometryCount();
    m_wholeLength.assign(size_t(std::max(n, 0)), 0);
    ZEBEnvlopeD root;
    bool first = true;
    for (int i = 0; i < n; ++i) {
        GeometryPtr g(layer->get_geometry(unsigned(i)));
        if (!g) continue;
        double b[4];
        g->get_bounds(b);
        // The first geometry sets the root's bounds; starting from a zero box would pull the
        // origin into the extent.
        if (first) {
            root = ZEBEnvlopeD(b[0], b[1], b[2], b[3]);
            first = false;
            continue;
        }
        root.minx = std::min(root.minx, b[0]);
        root.miny = std::min(root.miny, b[1]);
        root.maxx = std::max(root.maxx, b[2]);
        root.maxy = std::max(root.maxy, b[3]);
    }
    // With no readable geometry the cells still need bounds, so the tree is built over a zero box.
    if (first) root = ZEBEnvlopeD(0, 0, 0, 0);
    split_cell(root, levels, -1);
    report(cb, arg, 0.05);

    for (int i = 0; i < n; ++i) {
        GeometryPtr g(layer->get_geometry(unsigned(i)));
        int cell = -1;
        if (!g) {
            // Kept as a record without parts in the root, so that its index entry is real.
            if (kind == 0) cell = 0;
        } else if (kind == 0 || unsigned(kind) == g->get_type()) {
            double b[4];
            g->get_bounds(b);
            cell = find_cell_for_envelope(ZEBEnvlopeD(b[0], b[1], b[2], b[3]), root, levels, -1);
        }
        if (cell >= 0) {
            SpatialIndexForConvert& c = m_cells[size_t(cell)];
            ++c.id_count;
            c.ids.push_back(i);
            ++assigned;
            // Works for a null geometry too, giving the length of a bare record head. The length
            // is kept per feature, so that write_cell_block can announce a block's length before
            // it builds the records.
            const int64_t len = whole_record_size(g.get());
            m_wholeLength[size_t(i)] = len;
            m_setBytes += len;
        }
        // Behind the 0.05 of the tree, so that the count never goes back.
        report(cb, arg, 0.05 + 0.9 * double(i + 1) / double(n));
    }
    collect_cell_ids(&m_cells[0]);
    deepest = m_deepest;
    report(cb, arg, 1.0);
    return &m_cells[0];
}

// Puts the store into line or polygon mode by the layer's type. False, with the store untouched,
// means a type whose features are not cut, such as points.
bool ZEBVtnConvertEngine::prepare_store(ZEBVtnTempFile& store, int layer_type) {
    if (is_line_type(layer_type)) {
        store.begin_line();
        return true;
    }
    if (is_polygon_type(layer_type)) {
        store.begin_polygon();
        return true;
    }
    return false;
}

// Cuts the runs at the centre of the given box, first by y into south and north, then each half by
// x into west and east. The results are pointers either to the caller's runs or to new runs owned
// by out.made, so both must outlive the use of out.quad. Runs that lie in one quadrant keep their
// order there.
void ZEBVtnConvertEngine::cut_into_quadrants(const std::vector<const Run*>& runs, bool polygon, double minx,
                                             double miny, double maxx, double maxy, Quadrants& out) {
    const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    // This ends the life of the runs made by the previous cut, so pointers taken from an earlier
    // result must be gone by now.
    out.made.clear();
    for (Quadrant& q : out.quad) q.runs.clear();
    int runaways = 0;  // sides cut by clipping instead of tracing; the result is right either way
    std::vector<std::vector<Run>>& ys = out.scratch_y;
    std::vector<std::vector<Run>>& xs = out.scratch_x;
    ys.resize(2);
    xs.resize(2);
    // A split that leaves a run whole passes the run itself on, so that a piece whose runs all
    // stay whole can be recognised (and copied) by its runs.
    auto split = [&](const Run* run, double value, int axis, std::vector<Run>& low, std::vector<Run>& high,
                     std::vector<const Run*>& lo, std::vector<const Run*>& hi) {
        lo.clear();
        hi.clear();
        switch (ZEBVtnTempFile::split_points(*run, value, axis, polygon, low, high, runaways)) {
            case ZEBVtnTempFile::Split::kNothing: return;
            case ZEBVtnTempFile::Split::kWholeLow: lo.push_back(run); return;
            case ZEBVtnTempFile::Split::kWholeHigh: hi.push_back(run); return;
            case ZEBVtnTempFile::Split::kCut: break;
        }
        // The address of the stored run is kept while more runs are appended, so out.made must be
        // a container that does not move its elements when it grows.
        for (Run& r : low) lo.push_back(&out.made.emplace_back(std::move(r)));
        for (Run& r : high) hi.push_back(&out.made.emplace_back(std::move(r)));
    };
    std::vector<const Run*> south, north, west, east;
    for (const Run* run : runs) {
        // Axis 1 is y: the low side of the cut is the south, the high side the north.
        split(run, cy, 1, ys[0], ys[1], south, north);
        for (int side = 0; side < 2; ++side) {
            for (const Run* half : side == 0 ? south : north) {
                split(half, cx, 0, xs[0], xs[1], west, east);
                std::vector<const Run*>& w = out.quad[side == 0 ? kSW : kNW].runs;
                std::vector<const Run*>& e = out.quad[side == 0 ? kSE : kNE].runs;
                w.insert(w.end(), west.begin(), west.end());
                e.insert(e.end(), east.begin(), east.end());
            }
        }
    }
}

// Builds one feature record out of the runs, one part per run, and answers its length. 0 stands
// for failure: an unknown kind, a part that is too long, or a set grown past its limit. In the
// last two cases the reason is already recorded.
int64_t ZEBVtnConvertEngine::build_piece_record(int layer_type, int feature, const std::vector<const Run*>& runs,
                                                std::vector<unsigned char>& bytes) {
    int32_t kind;
    if (is_line_type(layer_type))
        kind = ZEBVtnPartRecord::kLine;
    else if (is_polygon_type(layer_type))
        kind = ZEBVtnPartRecord::kPolygon;
    else
        return 0;
    const bool flags = kind == ZEBVtnPartRecord::kPolygon;
    RecordBuf rec;
    // Borrows the caller's vector so that its capacity is reused from piece to piece; it is handed
    // back below before any return that depends on the record's contents.
    rec.b.swap(bytes);
    rec.b.clear();
    rec.b.resize(ZEBVtnFeatureRecord::kSize);
    Box3 box;
    for (const Run* run : runs) {
        Box3 part;
        for (const ZEBVtnTempFile::Point& p : *run) part.add(p.x, p.y, p.z);
        append_part(rec, kind, *run, flags);
        box.add(part);
    }
    bytes.swap(rec.b);
    if (rec.oversized) {
        // The part was not appended, so its bytes are missing from the tally. Raising the tally
        // just past the limit makes too_large record the size as the reason.
        m_setBytes = std::max(m_setBytes, m_offsetLimit + 1);
        too_large();
        return 0;
    }
    const int64_t len = int64_t(bytes.size());
    ZEBVtnFeatureRecord{feature, int32_t(len), int32_t(runs.size()), box.bounds()}.write(bytes.data());
    m_setBytes += len;
    return too_large() ? 0 : len;
}

// Stores one piece for this child, either in its own memory or at the shared end of the spill
// file. The bytes are copied or written at once, so p may point into a scratch buffer.
bool ZEBVtnConvertEngine::ChildPieces::add(const unsigned char* p, size_t n, vtn::BufferedFile& spill,
                                           int64_t& spill_end, bool spilling) {
    ++count;
    if (!spilling) {
        mem.insert(mem.end(), p, p + n);
        return true;
    }
    if (!spill.write(uint64_t(spill_end), p, n)) return false;
    // A piece that follows directly on this child's last range extends it: 100 bytes at 0 and then
    // 50 at 100 become one range of 150. When another child's piece lies between them, a new range
    // starts.
    if (!spilled.empty() && spilled.back().first + spilled.back().second == spill_end)
        spilled.back().second += int64_t(n);
    else
        spilled.emplace_back(spill_end, int64_t(n));
    spill_end += int64_t(n);
    return true;
}

bool ZEBVtnConvertEngine::add_child_piece(int child, const unsigned char* p, size_t n) {
    // The pieces of one cell's children wait in memory until their blocks are written; past
    // the budget they wait in a temporary file.
    // Once pieces spill, the rest follows them, so that each child keeps its order.
    const bool spilling = m_spillEnd > 0 || m_childBytes + n > m_childBudget;
    if (spilling && !m_spill.is_open()) {
        // Opened at the first overflow and kept open for later parents, whose spilled pieces start
        // at offset 0 again.
        m_spill.adopt(pl::open_unlinked_temp_file());
        if (!m_spill.is_open()) return fail_because("cannot create the VTN writer's temporary file");
    }
    if (!spilling) m_childBytes += n;
    if (!m_children[child].add(p, n, m_spill, m_spillEnd, spilling))
        return fail_because("cannot write the VTN writer's temporary file");
    return true;
}

// Cuts one feature or piece at the cell's centre and queues the results for the four children. For
// a piece read back from the file, record holds its stored bytes; for the cell's own features it
// is null, because their whole records are laid out differently.
bool ZEBVtnConvertEngine::cut_item(int layer_type, int feature, const std::vector<const Run*>& runs,
                                   const SpatialIndexForConvert& cell, const unsigned char* record, size_t record_len) {
    cut_into_quadrants(runs, is_polygon_type(layer_type), cell.minx, cell.miny, cell.maxx, cell.maxy, m_quads);
    // Children in block order: NE, SE, NW, SW are blocks 4i + 1 .. 4i + 4.
    for (int k = 0; k < 4; ++k) {
        const std::vector<const Run*>& q = m_quads.quad[k].runs;
        // A feature that misses a quadrant leaves no record there.
        if (q.empty()) continue;
        // This compares pointers, not coordinates: equality means that no run was cut and none
        // went elsewhere. Copying the bytes saves ranking the same points again.
        if (record != nullptr && q == runs) {
            // The cut left the runs whole: the piece is its parent's, ranks included.
            m_setBytes += int64_t(record_len);
            if (too_large() || !add_child_piece(k, record, record_len)) return false;
            continue;
        }
        if (build_piece_record(layer_type, feature, q, m_pieceBytes) <= 0) return false;
        if (!add_child_piece(k, m_pieceBytes.data(), m_pieceBytes.size())) return false;
    }
    return true;
}

// Takes a stored piece apart into m_itemRuns, cut flags included and ranks left out. The caller
// must pass at least a full feature head. False comes back when a length does not fit the bytes or
// the points, or when bytes remain behind the last part.
bool ZEBVtnConvertEngine::parse_piece(const unsigned char* p, size_t n, bool polygon, int32_t& feature) {
    const ZEBVtnFeatureRecord head = ZEBVtnFeatureRecord::read(p);
    feature = head.record_number;
    const size_t stride = polygon ? ZEBVtnPoint::kCutSize : ZEBVtnPoint::kSize;
    size_t at = ZEBVtnFeatureRecord::kSize;
    // Every part takes at least its head: a count beyond that is no record of this writer's.
    if (head.part_count < 0 || size_t(head.part_count) > (n - ZEBVtnFeatureRecord::kSize) / ZEBVtnPartRecord::kSize)
        return false;
    // Resizing may move the runs, so pointers to them can be collected once this call is over and
    // hold until the next one.
    m_itemRuns.resize(size_t(head.part_count));
    for (Run& run : m_itemRuns) {
        if (at + ZEBVtnPartRecord::kSize > n) return false;
        const ZEBVtnPartRecord part = ZEBVtnPartRecord::read(p + at);
        // The lower bound is tested first, because a negative length cast to size_t would become
        // huge.
        if (part.length < int32_t(ZEBVtnPartRecord::kSize) || at + size_t(part.length) > n ||
            (size_t(part.length) - ZEBVtnPartRecord::kSize) % stride != 0)
            return false;
        const size_t count = (size_t(part.length) - ZEBVtnPartRecord::kSize) / stride;
        run.resize(count);
        const unsigned char* v = p + at + ZEBVtnPartRecord::kSize;
        for (ZEBVtnTempFile::Point& pt : run) {
            pt = {zeb::get_f64le(v), zeb::get_f64le(v + 8), zeb::get_f64le(v + 16),
                  polygon && v[ZEBVtnPoint::kSize] != 0 ? 1 : 0};
            v += stride;
        }
        at += size_t(part.length);
    }
    return at == n;
}

// Fills m_children with what block index passes down. The block must already be written, since its
// pieces are read back through the position and count that write_cell_block noted for it.
bool ZEBVtnConvertEngine::cut_cell(ZEBFeatureLayer* layer, int layer_type, int index, vtn::OutputFile& gsf) {
    const SpatialIndexForConvert& cell = *m_bfs[size_t(index)];
    const bool polygon = is_polygon_type(layer_type);
    const char* const read_back_failed = "cannot read back the VTN set being written";
    std::vector<const Run*> runs;
    // First the pieces the cell holds, in their order, read back from its block; then the
    // cell's own features, part by part, so that every block keeps its pieces in the order of
    // their features' cells and features.
    int64_t at = m_pieceAt[size_t(index)];
    for (int32_t k = 0; k < m_pieceCount[size_t(index)]; ++k) {
        // The head tells the length; the rest of the record follows it.
        const size_t head = ZEBVtnFeatureRecord::kSize;
        m_itemBytes.resize(head);
        if (!gsf.read(uint64_t(at), m_itemBytes.data(), head)) return fail_because(read_back_failed);
        const int32_t len = ZEBVtnFeatureRecord::read(m_itemBytes.data()).length;
        // Tested before the resize, so that a bad length neither asks for a huge buffer nor reads
        // past the bytes written so far.
        if (len < int32_t(head) || at + len > int64_t(gsf.size())) return fail_because(read_back_failed);
        m_itemBytes.resize(size_t(len));
        int32_t feature = 0;
        if (!gsf.read(uint64_t(at) + head, m_itemBytes.data() + head, size_t(len) - head) ||
            !parse_piece(m_itemBytes.data(), m_itemBytes.size(), polygon, feature))
            return fail_because(read_back_failed);
        runs.clear();
        for (const Run& r : m_itemRuns) runs.push_back(&r);
        // cut_item builds new records in m_pieceBytes, so the bytes in m_itemBytes stay intact
        // while they are copied to the children.
        if (!cut_item(layer_type, feature, runs, cell, m_itemBytes.data(), m_itemBytes.size())) return false;
        at += len;
    }
    for (int32_t f : cell.ids) {
        // A feature that can no longer be read counts as having no parts and passes nothing down.
        GeometryPtr g(layer->get_geometry(unsigned(f)));
        const unsigned nparts = g ? g->get_geometry_segment_count() : 0;
        for (unsigned j = 0; j < nparts; ++j) {
            unsigned q = g->get_geometry_segment_point_count(j);
            auto px = [&](unsigned k) { return g->get_geometry_segment_point_x(j, k); };
            auto py = [&](unsigned k) { return g->get_geometry_segment_point_y(j, k); };
            // A ring's closing points repeat its start; a line keeps them, so that a closed
            // polyline keeps its last segment in every piece.
            if (polygon) {
                while (q > 2 && same_xy(px(q - 1), py(q - 1), px(0), py(0))) --q;
                // Handles a ring that runs on past its start by one vertex: A B C A B loses the
                // last two points and becomes A B C.
                while (q > 2 && same_xy(px(q - 2), py(q - 2), px(0), py(0)) &&
                       same_xy(px(q - 1), py(q - 1), px(1), py(1)))
                    q -= 2;
            }
            // A line needs two points and a ring three; anything less cannot be cut and appears in
            // the whole record alone.
            if (q <= 1 || (polygon && q <= 2)) continue;
            Run& run = m_featureRun;
            run.clear();
            for (unsigned k = 0; k < q; ++k) {
                if (polygon && k > 0 && same_xy(px(k), py(k), px(k - 1), py(k - 1))) continue;
                // The trimming above can leave a closing point behind: A B C A A B loses its last
                // pair and ends at A B C A, and the final A is dropped here.
                if (polygon && k == q - 1 && same_xy(px(k), py(k), px(0), py(0))) continue;
                run.push_back({px(k), py(k), g->get_geometry_segment_point_z(j, k), 0});
            }
            runs.assign(1, &run);
            if (!cut_item(layer_type, f, runs, cell, nullptr, 0)) return false;
        }
    }
    return true;
}

// Appends one block: its head, the whole records of the cell's own features, then the pieces cut
// from the parent. It enters each record's offset and length in locations and notes where the
// pieces begin, which cut_cell needs later. The answer is the offset behind the block, or -1 on
// failure.
int64_t ZEBVtnConvertEngine::write_cell_block(ZEBFeatureLayer* layer, int block, vtn::OutputFile& gsf,
                                              std::vector<unsigned char>& locations, const ChildPieces* pieces) {
    const SpatialIndexForConvert& cell = *m_bfs[size_t(block)];
    const int64_t start = int64_t(gsf.size());
    // The head goes first with the lengths the tree pass measured; should the records come out
    // otherwise, it is mended behind them.
    int64_t expected = int64_t(ZEBVtnBlockHead::kSize);
    for (int32_t f : cell.ids) expected += size_t(f) < m_wholeLength.size() ? m_wholeLength[size_t(f)] : 0;
    const int32_t piece_count = pieces != nullptr ? pieces->count : 0;
    if (piece_count > 0) expected += int64_t(pieces->mem.size()) + pieces->spilled_bytes();
    unsigned char hb[ZEBVtnBlockHead::kSize];
    ZEBVtnBlockHead{block, int32_t(std::min<int64_t>(expected, vtn::kMaxStoredOffset)), cell.id_count, piece_count}.write(hb);
    if (!gsf.append(hb, sizeof hb)) return -1;
    int64_t pos = start + int64_t(ZEBVtnBlockHead::kSize);
    RecordBuf rec;
    for (int32_t f : cell.ids) {
        GeometryPtr g(layer->get_geometry(unsigned(f)));
        build_whole_record(f, g.get(), rec);
        const int64_t len = int64_t(rec.b.size());
        // Tested before the append, so that no offset beyond the limit is stored in the 32-bit
        // fields. The tally is raised to the size that was reached, which makes too_large give the
        // reason.
        if (rec.oversized || pos + len > m_offsetLimit) {
            m_setBytes = std::max(m_setBytes, pos + len);
            too_large();
            return -1;
        }
        if (!gsf.append(rec.b.data(), rec.b.size())) return -1;
        const size_t at = size_t(12) * size_t(f);
        // A row is three 32-bit values: the record's offset in the file, its length and the
        // feature number. Rows stand in feature order, although records are written in cell order.
        if (at + 12 <= locations.size()) ZEBVtnRecordLocation{int32_t(pos), int32_t(len), f}.write(&locations[at]);
        pos += len;
    }
    m_pieceAt[size_t(block)] = pos;
    int32_t copied = 0;
    if (pieces != nullptr && pieces->count > 0) {
        const int64_t bytes = int64_t(pieces->mem.size()) + pieces->spilled_bytes();
        if (pos + bytes > m_offsetLimit) {
            m_setBytes = std::max(m_setBytes, pos + bytes);
            too_large();
            return -1;
        }
        // Memory goes out before the spilled ranges, because pieces began to spill only after the
        // earlier ones had been kept in memory; this order restores the order of arrival.
        if (!gsf.append(pieces->mem.data(), pieces->mem.size())) return -1;
        for (const auto& [from, len] : pieces->spilled) {
            m_itemBytes.resize(size_t(len));
            // The exact read fetches just this range, which may be long, without passing it
            // through the read-ahead buffer.
            if (!m_spill.read(uint64_t(from), m_itemBytes.data(), m_itemBytes.size(), true) ||
                !gsf.append(m_itemBytes.data(), m_itemBytes.size()))
                return -1;
        }
        pos += bytes;
        copied = pieces->count;
    }
    m_pieceCount[size_t(block)] = copied;
    // Normally the measured lengths hold and no patch is needed. A difference arises, for example,
    // when a geometry read twice does not give the same points.
    if (pos - start != expected || copied != piece_count) {
        ZEBVtnBlockHead{block, int32_t(pos - start), cell.id_count, copied}.write(hb);
        if (!gsf.patch(uint64_t(start), hb, sizeof hb)) return -1;
    }
    return pos;
}

// Writes the attribute table next to the set, row i belonging to feature i. An unmapped shapefile
// layer has its table copied byte for byte, a mapped one is written row by row under the source
// table's header, and other layers go to write_row_table.
bool ZEBVtnConvertEngine::write_table(ZEBFeatureLayer* layer, const std::string& name, const std::string& hwc_path) {
    const std::string source = zeb::resolve_companion(name + ".DBF", "DBF");
    auto* shape = dynamic_cast<ZEBShapeLayer*>(layer);
    if (shape == nullptr) return write_row_table(layer, hwc_path);
    // A layer that serves its features through a pending edit map no longer matches its own
    // table row for row: its rows are written as the layer reports them.
    const bool mapped = shape != nullptr && (shape->is_edit() || pl::is_regular_file(name + ".ids"));
    if (!mapped) {
        m_made[2] = true;
        return copy_bytes(source, hwc_path);
    }

    pl::File in;
    unsigned char top[32];
    uint64_t size = 0;
    if (!in.open(source, pl::File::Mode::ReadOnly) || !in.size(size) || !in.read_at(0, top, 32)) return false;
    // In the dBASE header these two fields are the header's length and the record's length. A
    // header is at least 32 bytes plus its terminator, hence the test against 33; a longer claim
    // than the file itself is refused before the buffer is made.
    const unsigned header = zeb::get_u16le(top + 8), reclen = zeb::get_u16le(top + 10);
    if (header < 33 || header > size || reclen == 0) return false;
    std::vector<unsigned char> head(header);
    if (!in.read_at(0, head.data(), header)) return false;
    in.close();
    const int n = layer->GetGeometryCount();
    // The copied header still has the source's row count; it must state the number of rows the
    // layer reports.
    zeb::put_i32le(head.data() + 4, n);
    pl::File out;
    if (!out.open(hwc_path, pl::File::Mode::CreateTruncate)) return false;
    m_made[2] = true;
    vtn::BufferedFile w(std::move(out));
    if (!w.write(0, head.data(), head.size())) return false;
    uint64_t pos = header;
    std::vector<unsigned char> blank(reclen, ' ');
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(layer->get_datarow(unsigned(i)));
        auto* dbf_row = dynamic_cast<ZEBDbfRow*>(row.get());
        unsigned long len = 0;
        const void* raw = dbf_row != nullptr ? dbf_row->get_hdatarow(len) : nullptr;
        // A row that cannot be read keeps its place as a blank record.
        if (raw == nullptr || len != reclen) raw = blank.data();
        if (!w.write(pos, raw, reclen)) return false;
        pos += reclen;
    }
    // The dBASE end-of-file mark. The explicit flush matters because the destructor's flush cannot
    // report a failure.
    const unsigned char end = 0x1A;
    return w.write(pos, &end, 1) && w.flush();
}

// Writes the three files in turn: blocks, record index, attribute table. m_made notes the files
// that were begun, so that import_layer can remove them when this fails; nothing is cleaned up
// here.
bool ZEBVtnConvertEngine::write_set(ZEBFeatureLayer* layer, const std::string& gsf_path, const std::string& name,
                                    int levels, ZEBVtnProgressFunc cb, void* arg) {
    const int type = layer->get_layer_geometry_type();
    SubRange sub{cb, arg, 0.0, 0.1};
    int deepest = 0;
    SpatialIndexForConvert* root = build_quadtree(layer, levels, deepest, cb ? sub_progress : nullptr, &sub);
    if (root == nullptr) return fail_because("cannot build the quadtree of the layer");
    const int n = layer->GetGeometryCount();
    // The count sizes the tables below, where a negative value would turn into a huge size_t.
    if (n < 0) return fail_because("cannot count the layer's features");
    // The index file must fit the 32-bit sizes too, and for many tiny features it may be what
    // breaks the limit.
    if (vtn::zum_written_size(n) > m_offsetLimit) m_setBytes = std::max(m_setBytes, vtn::zum_written_size(n));
    // The head, the block heads and the whole records alone may already be too many bytes.
    if (too_large()) return false;

    vtn::OutputFile gsf;
    // At this point the tally covers heads and whole records but no pieces, as those are counted
    // while they are cut.
    if (!gsf.create(gsf_path, m_setBytes >= m_uncachedFrom)) return fail_because("cannot create '" + gsf_path + "'");
    m_made[0] = true;
    ZEBVtnHead head;
    head.geometry_type = type % 10 + 10;
    // Stands in until the blocks are written; the real length is patched in at offset 8.
    head.file_length = 1;
    head.record_count = n;
    head.level_count = levels;
    head.bounds = {root->minx, root->miny, 0, root->maxx, root->maxy, 0};
    unsigned char hb[ZEBVtnHead::kSize];
    head.write(hb);
    if (!gsf.append(hb, sizeof hb)) return fail_because("cannot write '" + gsf_path + "'");

    list_cells_breadth_first(root, m_totalCells, m_bfs);
    // Indexed by block number, like m_bfs. write_cell_block fills both tables and cut_cell reads
    // them.
    m_pieceAt.assign(size_t(m_totalCells), 0);
    m_pieceCount.assign(size_t(m_totalCells), 0);

    // Column 2 starts as placeholders and receives each whole record's place as it is written.
    std::vector<unsigned char> locations(size_t(12) * size_t(n));
    const int32_t placeholder = int32_t(vtn::zum_written_size(n));
    for (int i = 0; i < n; ++i)
        ZEBVtnRecordLocation{placeholder, placeholder, placeholder}.write(&locations[size_t(12) * size_t(i)]);

    // Blocks go out in breadth-first order, so a cell's block is written before its children's:
    // the children's pieces are cut from the pieces read back from it and from the cell's own
    // features, and the four children's blocks follow one another.
    const bool cuts = is_line_type(type) || is_polygon_type(type);
    const std::string write_failed = "cannot write '" + gsf_path + "'";
    // Each block reports 0.1 + 0.88 i / B as it starts.
    const double per_block = 0.88 / double(m_totalCells);
    report(cb, arg, 0.1);
    if (write_cell_block(layer, 0, gsf, locations, nullptr) < 0) return fail_because(write_failed);
    // The cells above the lowest level. With 21 cells there are 5 parents, 0 to 4, and parent 4
    // writes blocks 17 to 20.
    const int parents = int((m_totalCells - 1) / 4);
    for (int i = 0; i < parents; ++i) {
        for (ChildPieces& c : m_children) c = ChildPieces();
        m_childBytes = 0;
        m_spillEnd = 0;
        // The offsets start again at 0 for this parent, so neither buffered bytes nor what the
        // file still holds from the last parent may be served.
        m_spill.discard();
        if (cuts && !cut_cell(layer, type, i, gsf)) return fail_because("cutting the features into the cells below them failed");
        for (int k = 0; k < 4; ++k) {
            // The block after the root reports 0.1 plus one step; the last of 21 reports 0.1 +
            // 0.88 * 20 / 21, about 0.94.
            report(cb, arg, 0.1 + per_block * double(4 * i + 1 + k));
            if (write_cell_block(layer, 4 * i + 1 + k, gsf, locations, &m_children[k]) < 0)
                return fail_because(write_failed);
        }
    }
    for (ChildPieces& c : m_children) c = ChildPieces();
    m_spill.close();
    unsigned char lb[4];
    // The block writer refused anything past the offset limit, so the size fits the field.
    zeb::put_i32le(lb, int32_t(gsf.size()));
    if (!gsf.patch(8, lb, 4) || !gsf.finish()) return fail_because(write_failed);
    gsf.close();

    // Record index: header, column 1 (n zero bytes), column 2, column 3 ({i, i, 0} per feature).
    std::vector<unsigned char> zum(size_t(vtn::zum_written_size(n)), 0);
    ZEBVtnIndexHead ih;
    ih.file_size = int32_t(zum.size());
    ih.feature_count = n;
    ih.bounds = head.bounds;
    ih.write(zum.data());
    std::memcpy(zum.data() + vtn::zum_location_column(n), locations.data(), locations.size());
    for (int i = 0; i < n; ++i) ZEBVtnFeatureEntry{i, i, 0}.write(zum.data() + vtn::zum_entry_at(n, i));
    pl::File zf;
    // Replacing the last three characters keeps the dot: roads.gsf leads to roads.ZUM.
    const std::string zum_path = gsf_path.substr(0, gsf_path.size() - 3) + "ZUM";
    if (!zf.open(zum_path, pl::File::Mode::CreateTruncate)) return fail_because("cannot create '" + zum_path + "'");
    m_made[1] = true;
    if (!zf.write_at(0, zum.data(), zum.size())) return fail_because("cannot write '" + zum_path + "'");
    zf.close();

    const std::string hwc_path = gsf_path.substr(0, gsf_path.size() - 3) + "HWC";
    return write_table(layer, name, hwc_path) || fail_because("cannot write the attribute table '" + hwc_path + "'");
}

// Clears the reason of an earlier run first, since fail_because would otherwise keep the old one.
bool ZEBVtnConvertEngine::import_feature_layer(ZEBFeatureLayer* layer, const wchar_t* path, int levels,
                                               ZEBVtnProgressFunc cb, void* arg, bool* released) {
    m_reason.clear();
    const bool ok = import_layer(layer, path, levels, cb, arg, released);
    // One message with the first reason, through GDAL's error handler as the other conversions do.
    if (!ok) CPLError(CE_Failure, CPLE_AppDefined, "%s", m_reason.empty() ? "writing the VTN set failed" : m_reason.c_str());
    return ok;
}

// Checks the request, then takes one of three ways: a GIS-library layer goes to import_ogr_split,
// an empty shapefile layer gives an empty set, and any other shapefile layer goes through
// write_set. The layer is released in the last case alone and on success alone; released tells the
// caller whether the pointer is still usable.
bool ZEBVtnConvertEngine::import_layer(ZEBFeatureLayer* layer, const wchar_t* path, int levels,
                                       ZEBVtnProgressFunc cb, void* arg, bool* released) {
    if (released) *released = false;
    if (layer == nullptr || path == nullptr || *path == 0) return fail_because("no layer or no target to write");
    if (levels < 1 || levels > vtn::kMaxLevelCount)
        return fail_because("a VTN set has 1 to " + std::to_string(vtn::kMaxLevelCount) + " levels");
    const std::string gsf = zeb::narrow(path);
    // The companions are named by replacing "gsf"; any other name would give a set no reader opens.
    if (!ends_with_gsf(gsf)) return fail_because("the VTN target must end in .gsf");
    const int type = layer->get_layer_geometry_type();
    const int kind = layer->GetFeatureLayerType();
    if (kind == FEATURE_LAYER_OGR)
        return import_ogr_split(layer, gsf, levels, cb, arg);
    auto* shape = kind == 1 ? dynamic_cast<ZEBShapeLayer*>(layer) : nullptr;
    if (shape == nullptr) return fail_because("only shapefile and GIS-library layers can be written as VTN sets");

    // There is no extent to build a tree over, so the set is created from the field definitions.
    // The layer is not released on this way.
    if (layer->GetGeometryCount() <= 0) {
        const unsigned count = layer->get_field_count();
        std::vector<field_element> fields(count);
        for (unsigned i = 0; i < count; ++i) {
            field_element& f = fields[i];
            std::memset(&f, 0, sizeof f);
            const char* fname = layer->get_field_name(i);
            if (fname != nullptr) std::strncpy(f.name, fname, sizeof f.name);
            f.type = layer->get_field_type(i);
            f.length = static_cast<unsigned char>(shape->get_field_length(i));
            f.decimal = static_cast<unsigned char>(layer->get_field_decimal(i));
        }
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        const char* lname = layer->GetName();
        const std::string stem = gsf.substr(0, gsf.size() - 4);
        // An empty set is made with at least one field; a source table without fields is valid
        // too, and then replaces the placeholder table as it is.
        field_element placeholder{};
        placeholder.name[0] = 'F';
        placeholder.type = 'C';
        placeholder.length = 1;
        const std::string name = lname ? lname : "";
        // tm_year counts from 1900 and is passed as it is, while tm_mon counts from 0, so
        // January's 0 becomes 1.
        if (!ZEBVtnLayer::create_vtnfile(gsf.c_str(), type, count > 0 ? fields.data() : &placeholder,
                                         count > 0 ? int(count) : 1, static_cast<unsigned char>(utc.tm_year),
                                         static_cast<unsigned char>(utc.tm_mon + 1),
                                         static_cast<unsigned char>(utc.tm_mday), true))
            return false;
        if ((count > 0 || copy_bytes(zeb::resolve_companion(name + ".DBF", "DBF"), stem + ".HWC")) &&
            vtn::copy_side_files(name + ".shp", vtn::SideFiles::FromShapefile, stem))
            return true;
        // The set was created above, so a failure in the copies that follow removes the three
        // files and the side files again.
        for (const char* ext : {".gsf", ".ZUM", ".HWC"}) pl::remove_regular_file(stem + ext);
        vtn::remove_set_side_files(stem);
        return false;
    }
    if (!is_point_type(type) && !is_line_type(type) && !is_polygon_type(type))
        return fail_because("a VTN set holds points, lines or polygons, not shape type " + std::to_string(type));

    // The name belongs to the layer: copy it before the layer can go away.
    const char* lname = layer->GetName();
    const std::string name = lname != nullptr ? lname : "";
    const std::string stem = gsf.substr(0, gsf.size() - 3);
    m_made[0] = m_made[1] = m_made[2] = false;
    bool sides = false;
    // The comma sets sides before the copying starts, so a copy that fails halfway still has its
    // side files removed below.
    const bool ok = write_set(layer, gsf, name, levels, cb, arg) &&
                    ((sides = true, vtn::copy_side_files(name + ".shp", vtn::SideFiles::FromShapefile,
                                                         gsf.substr(0, gsf.size() - 4))) ||
                     fail_because("cannot write the projection or code page files of '" + gsf + "'"));
    // The list points into the cell table, which the next tree replaces.
    m_bfs.clear();
    if (!ok) {
        // No partial set stays behind; files the run never opened are not touched.
        if (m_made[0]) pl::remove_regular_file(gsf);
        if (m_made[1]) pl::remove_regular_file(stem + "ZUM");
        if (m_made[2]) pl::remove_regular_file(stem + "HWC");
        // Declarations of a set that is gone would describe nothing.
        if (sides || m_made[0]) vtn::remove_set_side_files(gsf.substr(0, gsf.size() - 4));
        return false;
    }
    // Gives up the caller's layer, which must not be touched after this. On failure the code
    // returns before this point, and the layer stays with the caller.
    ZEBReleaseObject(layer, 0);
    if (released) *released = true;
    report(cb, arg, 1.0);
    return true;
}
