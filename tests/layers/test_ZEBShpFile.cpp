// Oracle: GDAL's OGR shapefile driver reads what we write and writes what we read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/TestFields.h"
#include "base_lib/ZEBEndian.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShpFile.h"
#include "layers_test_util.h"

using namespace layers_test;

namespace {

using Geom = std::vector<std::vector<Vertex>>;

// Owns the buffer that ZEBShpGeometry::create returns and frees it with std::free. A copy would
// free the same buffer twice, so helpers take a Blob by reference. build overwrites data without
// freeing it, so each call needs a fresh Blob.
struct Blob {
    unsigned char* data = nullptr;
    unsigned long len = 0;
    ~Blob() { std::free(data); }
};

// Builds a record image through the public writers of ZEBShpGeometry; m values go straight
// into the layout because the geometry interface has no m setter.
void build(Blob& b, int type, const Geom& parts) {
    // The ASSERT macros here return only from build, not from the test that called it, so after a
    // failure the caller goes on with a partly filled or null blob and its own assertions have to
    // catch that.
    std::vector<unsigned> counts;
    ZEB_GEOMETRY_DEFINE def;
    def.type = type;
    zeb::ShpFamily fam = zeb::shp_family(type);
    std::size_t n = 0;
    for (auto& p : parts) {
        counts.push_back(static_cast<unsigned>(p.size()));
        n += p.size();
    }
    // count changes meaning with the family: the number of parts for Parts, the number of vertices
    // for MultiPoint. Points and null shapes keep the defaults because their size is fixed by the
    // type.
    if (fam == zeb::ShpFamily::Parts) {
        def.count = static_cast<unsigned>(counts.size());
        def.point_counts = counts.data();
    } else if (fam == zeb::ShpFamily::MultiPoint) {
        def.count = static_cast<unsigned>(n);
    }
    b.data = ZEBShpGeometry::create(def, b.len);
    ASSERT_NE(b.data, nullptr);
    // The setters write through g into b.data itself, which is what the tests later hand to
    // add_geometry; the Blob stays the owner.
    ZEBShpGeometry g(b.data, b.len);
    // Vertices are numbered through the whole shape, not per part. With parts of 3 and 2 vertices,
    // the second part starts at i = 3.
    unsigned i = 0;
    for (auto& p : parts)
        for (auto& v : p) {
            ASSERT_TRUE(g.set_geometry_point_x(i, v.x));
            ASSERT_TRUE(g.set_geometry_point_y(i, v.y));
            if (zeb::shp_has_z(type)) {
                ASSERT_TRUE(g.set_geometry_point_z(i, v.z));
            }
            ++i;
        }
    // A single point stores its m directly after its coordinates. After 8 header bytes and 4 type
    // bytes, x is at 12 and y at 20, so m is at 28, or at 36 when z sits between them.
    if (type == 21) zeb::put_f64le(b.data + 28, parts[0][0].m);
    if (type == 11) zeb::put_f64le(b.data + 36, parts[0][0].m);
    if (fam == zeb::ShpFamily::Parts || fam == zeb::ShpFamily::MultiPoint) {
        // Finds the m section by stepping over what precedes it: the vertex pairs and, for z
        // types, a 16-byte z range plus 8 bytes per vertex. For type 13 with parts of 3 and 2
        // vertices, first is 60 and msec is 60 + 80 + 56 = 196. The values start at 212, behind
        // the 16-byte m range, and end at 252, the full record size.
        std::size_t first = fam == zeb::ShpFamily::Parts ? 52 + 4 * parts.size() : 48;
        std::size_t msec = first + 16 * n + (zeb::shp_has_z(type) ? 16 + 8 * n : 0);
        if (zeb::shp_has_m(type))
            for (std::size_t k = 0; k < n; ++k) {
                // Turns the running vertex number back into a part and a position in it. With part
                // sizes 3 and 2, k = 4 is past part 0, so 3 is taken off and the vertex is part 1,
                // position 1.
                std::size_t part = 0, idx = k;
                while (idx >= parts[part].size()) idx -= parts[part++].size();
                zeb::put_f64le(b.data + msec + 16 + 8 * k, parts[part][idx].m);
            }
    }
}

std::string shp_path(const std::string& dir, const std::string& name) { return dir + "/" + name + ".shp"; }

// Returns vertices as x, y, z, m, with values that differ enough to show a mixed-up section. The
// variant shifts x by 100, which keeps the two sample shapes apart for the spatial filter check. A
// multipoint is given as one part per point because the round trip compares the part count with
// what collect returns.
Geom sample_geometry(int type, int variant) {
    const double o = variant * 100.0;
    switch (zeb::shp_family(type)) {
        case zeb::ShpFamily::Point: return {{{1 + o, 2, 3, 4}}};
        case zeb::ShpFamily::MultiPoint: return {{{o, 0, 1, 7}}, {{o + 5, 5, 2, 8}}, {{o + 3, -1, 3, 9}}};
        default: break;
    }
    if (type == 3 || type == 13 || type == 23)
        return {{{o, 0, 1, 10}, {o + 4, 4, 2, 11}, {o + 8, 0, 3, 12}}, {{o + 1, 5, 4, 13}, {o + 2, 9, 5, 14}}};
    // Polygon: a clockwise outer ring with a counter-clockwise hole.
    return {{{o, 0, 1, 1}, {o, 10, 2, 2}, {o + 10, 10, 3, 3}, {o + 10, 0, 4, 4}, {o, 0, 1, 1}},
            {{o + 2, 2, 5, 5}, {o + 8, 2, 6, 6}, {o + 8, 8, 7, 7}, {o + 2, 8, 8, 8}, {o + 2, 2, 5, 5}}};
}

// The parameter is the numeric shape type, used both for the file and for the records put into it.
class ShpRoundTrip : public testing::TestWithParam<int> {};

// Writes two shapes, a null shape and matching attribute rows with our classes, then lets OGR read
// them back. Coordinates are compared with exact equality because the doubles are stored as they
// are and never converted to text.
TEST_P(ShpRoundTrip, OgrReadsWhatWeWrite) {
    const int type = GetParam();
    const std::string dir = make_temp_dir();
    const std::string path = shp_path(dir, "t" + std::to_string(type));
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), type, false));
    std::vector<Geom> geoms = {sample_geometry(type, 0), sample_geometry(type, 1)};
    {
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
        ASSERT_TRUE(shp);
        for (auto& g : geoms) {
            Blob b;
            build(b, type, g);
            unsigned index = 99;
            ASSERT_TRUE(shp->add_geometry(b.data, b.len, index));
        }
        // A null shape fits any file.
        unsigned char null_rec[12] = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
        unsigned index = 0;
        // The 12 bytes are the 8-byte record header and the 4-byte type 0; the length field holds
        // 2 because it counts 16-bit words after the header. The image carries record number 0,
        // yet the stored record gets number 3: indexes start at 0 and record numbers at 1.
        ASSERT_TRUE(shp->add_geometry(null_rec, 12, index));
        EXPECT_EQ(index, 2u);
        EXPECT_EQ(shp->get_geometry_id(2), 3u);
    }
    {
        // The table is made from the .shp path and so shares its stem, which is how OGR finds it.
        // Rows belong to shapes by position alone, so three rows are needed here, the last one for
        // the null shape.
        field_element fields[2] = {quendel_test::test_field("ID", 'N', 6), quendel_test::test_field("LABEL", 'C', 10)};
        ASSERT_TRUE(ZEBDbfFile::create_dbffile(path.c_str(), fields, 2, 124, 12, 25, false));
        std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(ZEBDbfFile::open(path.c_str()));
        ASSERT_TRUE(dbf);
        for (int r = 0; r < 3; ++r) {
            unsigned long len;
            void* raw = ZEBDbfRow::create(dbf->get_fields(), 2, len);
            ZEBDbfRow row(raw, len, dbf->get_fields(), 2);
            ASSERT_TRUE(row.set_cell_string(0, std::to_string(100 + r).c_str()));
            ASSERT_TRUE(row.set_cell_string(1, ("row " + std::to_string(r)).c_str()));
            unsigned index;
            ASSERT_TRUE(dbf->add_row(raw, len, index));
            row.clear();
        }
    }
    Dataset ds = ogr_open(path);
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_EQ(layer->GetFeatureCount(), 3);
    OGREnvelope env;
    // FALSE tells OGR not to compute the extent by force. For a shapefile it then reports the box
    // from the main file's header, so the checks at the end test what our writer stored there.
    ASSERT_EQ(layer->GetExtent(&env, FALSE), OGRERR_NONE);
    for (int f = 0; f < 3; ++f) {
        std::unique_ptr<OGRFeature> feat(layer->GetFeature(f));
        ASSERT_TRUE(feat);
        EXPECT_EQ(feat->GetFieldAsInteger("ID"), 100 + f);
        EXPECT_EQ(std::string(feat->GetFieldAsString("LABEL")), "row " + std::to_string(f));
        // A null shape reads back as a feature without geometry, while its attributes, checked
        // just above, are still present.
        if (f == 2) {
            EXPECT_EQ(feat->GetGeometryRef(), nullptr);
            continue;
        }
        Parts got;
        collect(feat->GetGeometryRef(), got);
        ASSERT_EQ(got.size(), geoms[f].size());
        for (std::size_t p = 0; p < got.size(); ++p) {
            ASSERT_EQ(got[p].size(), geoms[f][p].size());
            for (std::size_t i = 0; i < got[p].size(); ++i) {
                EXPECT_EQ(got[p][i].x, geoms[f][p][i].x);
                EXPECT_EQ(got[p][i].y, geoms[f][p][i].y);
                if (zeb::shp_has_z(type)) {
                    EXPECT_EQ(got[p][i].z, geoms[f][p][i].z);
                }
                // m is compared for the pure m types only, which are numbered above 20. For the z
                // types the z comparison is the one that counts, though build fills their m values
                // too.
                if (type > 20) {
                    EXPECT_EQ(got[p][i].m, geoms[f][p][i].m);
                }
            }
        }
        // The stored record box is what a spatially filtered read looks at.
        const Vertex& v = geoms[f].back().back();
        // A window of 0.2 by 0.2 around the shape's last vertex. If the stored record box left
        // that vertex out, OGR would skip the record and found would stay false.
        layer->SetSpatialFilterRect(v.x - 0.1, v.y - 0.1, v.x + 0.1, v.y + 0.1);
        bool found = false;
        layer->ResetReading();
        for (std::unique_ptr<OGRFeature> hit(layer->GetNextFeature()); hit; hit.reset(layer->GetNextFeature()))
            found |= hit->GetFID() == f;
        EXPECT_TRUE(found) << "feature " << f;
        layer->SetSpatialFilter(nullptr);
    }
    // The file box covers both geometries and the null shape's (0, 0).
    double minx = 0, maxx = 0, miny = 0, maxy = 0;
    // The bounds start at 0 rather than at extreme values because the null shape counts as a point
    // at the origin. For type 1 the vertices are (1, 2) and (101, 2), so the expected box is x 0
    // to 101 and y 0 to 2, not x from 1.
    for (auto& g : geoms)
        for (auto& p : g)
            for (auto& v : p) {
                minx = std::min(minx, v.x), maxx = std::max(maxx, v.x);
                miny = std::min(miny, v.y), maxy = std::max(maxy, v.y);
            }
    EXPECT_EQ(env.MinX, minx);
    EXPECT_EQ(env.MaxX, maxx);
    EXPECT_EQ(env.MinY, miny);
    EXPECT_EQ(env.MaxY, maxy);
}

// Point, line, polygon and multipoint, each as plain, z and m type. Type 31 is left out since
// ZEBShpGeometry::create yields no record for it, as CreateSizesFollowTheLayout checks.
INSTANTIATE_TEST_SUITE_P(Types, ShpRoundTrip, testing::Values(1, 3, 5, 8, 11, 13, 15, 18, 21, 23, 25, 28));

// Follows a file from its bare header through two inserts to refused edits, checking both the
// values in memory and the bytes on disk while the file is still open.
TEST(ShpFile, NewFileHeaderAndFirstRecord) {
    const std::string dir = make_temp_dir();
    const std::string path = shp_path(dir, "pt");
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), 1, false));
    EXPECT_FALSE(ZEBShpFile::create_shapefile(path.c_str(), 1, false));  // exists
    auto bytes = read_all(path);
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(zeb::get_u32be(bytes.data()), 9994u);
    // The length at byte 24 counts 16-bit words, so 50 stands for the 100-byte header. It is
    // big-endian like the file code before it, while the version at byte 28 is little-endian.
    EXPECT_EQ(zeb::get_u32be(bytes.data() + 24), 50u);
    EXPECT_EQ(zeb::get_u32le(bytes.data() + 28), 1000u);
    // With no records, the index is nothing but the same header with the same length, so the two
    // files must match byte for byte.
    EXPECT_EQ(read_all(dir + "/pt.shx"), bytes);
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    ASSERT_TRUE(shp);
    EXPECT_EQ(shp->get_geometry_count(), 0);
    // An empty file has a box whose maximum lies below its minimum, which tells it apart from a
    // file whose shapes all sit at the origin.
    EXPECT_EQ(shp->get_max_x(), -1);
    Blob a, b;
    build(a, 1, {{{3, 4, 0, 0}}});
    build(b, 1, {{{1, 6, 0, 0}}});
    unsigned index;
    ASSERT_TRUE(shp->add_geometry(a.data, a.len, index));
    // The accessor returns bytes, but the index entry on disk holds words: 100 here and 50 in the
    // raw check that follows.
    EXPECT_EQ(shp->getShxFile()->get_geometry_offset(0), 100u);
    EXPECT_EQ(zeb::get_u32be(read_all(dir + "/pt.shx").data() + 100), 50u);
    // The first shape has to replace the empty box, not extend it; extending would leave both
    // minimums at 0. The second point (1, 6) then widens x to 1..3 and y to 4..6.
    EXPECT_EQ(std::vector<double>({shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}),
              std::vector<double>({3, 4, 3, 4}));
    ASSERT_TRUE(shp->add_geometry(b.data, b.len, index));
    EXPECT_EQ(std::vector<double>({shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}),
              std::vector<double>({1, 4, 3, 6}));
    // Another shape type than the file's is refused and changes nothing.
    Blob line;
    build(line, 3, {{{0, 0, 0, 0}, {1, 1, 0, 0}}});
    EXPECT_FALSE(shp->add_geometry(line.data, line.len, index));
    EXPECT_FALSE(shp->insert_geometry(0, line.data, line.len));
    EXPECT_FALSE(shp->update_geometry(0, line.data, line.len));
    EXPECT_EQ(shp->get_geometry_count(), 2);
    // The header and two point records of 28 bytes make 100 + 56 = 156, so the refused line left
    // no bytes behind.
    EXPECT_EQ(read_all(path).size(), 156u);
}

// Tells apart two states that are easy to confuse: one null shape gives the box (0, 0, 0, 0), no
// shape at all gives (0, 0, -1, -1). Deleting the last record must restore the second form.
TEST(ShpFile, NullShapeBoxIsTheOrigin) {
    const std::string dir = make_temp_dir();
    const std::string path = shp_path(dir, "n");
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), 5, false));
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    Blob b;
    build(b, 0, {});
    EXPECT_EQ(b.len, 12u);
    unsigned index;
    ASSERT_TRUE(shp->add_geometry(b.data, b.len, index));
    EXPECT_EQ(std::vector<double>({shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}),
              std::vector<double>({0, 0, 0, 0}));
    ASSERT_TRUE(shp->delete_geometry(0));
    EXPECT_EQ(std::vector<double>({shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}),
              std::vector<double>({0, 0, -1, -1}));
}

// The sizes are written as fixed part plus bytes per vertex. Type 5 with 5 + 4 vertices takes 52 +
// 2 * 4 + 9 * 16 = 204. A z type adds two 16-byte ranges and 16 bytes per vertex, since it carries
// m as well; an m type adds one range and 8 bytes per vertex.
TEST(ShpGeometry, CreateSizesFollowTheLayout) {
    struct Case {
        int type;
        std::vector<unsigned> counts;
        unsigned long size;
    } cases[] = {
        {0, {}, 12}, {1, {}, 28}, {11, {}, 44}, {21, {}, 36}, {5, {5, 4}, 204}, {15, {5, 4}, 84 + 8 + 32 * 9},
        {25, {5, 4}, 68 + 8 + 24 * 9}, {8, {3}, 48 + 48}, {18, {3}, 80 + 96}, {28, {3}, 64 + 72}, {31, {}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        ZEB_GEOMETRY_DEFINE def;
        def.type = c.type;
        if (zeb::shp_family(c.type) == zeb::ShpFamily::Parts) {
            def.count = static_cast<unsigned>(c.counts.size());
            def.point_counts = c.counts.data();
        } else if (!c.counts.empty()) {
            def.count = c.counts[0];
        }
        Blob b;
        b.data = ZEBShpGeometry::create(def, b.len);
        EXPECT_EQ(b.len, c.size);
        // Type 31 is expected to give size 0 and no buffer, so there is nothing further to look
        // at.
        if (!b.data) continue;
        // The length field leaves out the 8-byte record header and counts words: (204 - 8) / 2 =
        // 98 for the polygon.
        EXPECT_EQ(zeb::get_u32be(b.data + 4), (c.size - 8) / 2);
        ZEBShpGeometry g(b.data, b.len);
        EXPECT_EQ(g.get_type(), unsigned(c.type));
        if (c.type == 5) {
            EXPECT_EQ(g.get_geometry_point_count(), 9u);
            EXPECT_EQ(g.get_geometry_segment_offset(1), 5u);
            EXPECT_EQ(g.get_geometry_segment_point_count(1), 4u);
            EXPECT_EQ(zeb::get_u32be(b.data + 4), 98u);
            // The nine vertices have indexes 0 to 8. Reading index 9 gives 0.0 and writing it is
            // refused, so a caller can't tell a bad index from a real zero by the getter alone.
            EXPECT_EQ(g.get_geometry_point_x(9), 0.0);
            EXPECT_FALSE(g.set_geometry_point_x(9, 1.0));
            EXPECT_FALSE(g.set_geometry_point_z(0, 1.0));  // no z in type 5
        }
        // Coordinates start zeroed so that no stale bytes reach a file.
        for (unsigned long k = 12; k < b.len; ++k)
            if (zeb::shp_family(c.type) != zeb::ShpFamily::Parts && zeb::shp_family(c.type) != zeb::ShpFamily::MultiPoint) {
                // The check starts after the header and type. Parts and multipoints are left out
                // because their counts, which are not zero, lie in the same range.
                ASSERT_EQ(b.data[k], 0) << k;
            }
    }
}

// Reads every record of the main file by walking it, to check the index against real positions.
std::vector<std::pair<uint32_t, uint32_t>> walk_main(const std::string& path) {
    // Relies only on the record headers, so it stays independent of the index it is used to check.
    // Each pair is the byte offset and the record number. A point record has length 10 words, so
    // the step is 10 * 2 + 8 = 28 and the next record is expected at 128.
    auto bytes = read_all(path);
    std::vector<std::pair<uint32_t, uint32_t>> recs;
    for (std::size_t at = 100; at + 8 <= bytes.size();) {
        uint32_t len = zeb::get_u32be(bytes.data() + at + 4) * 2 + 8;
        recs.push_back({static_cast<uint32_t>(at), zeb::get_u32be(bytes.data() + at)});
        at += len;
    }
    return recs;
}

// Holds only if the records follow one another without gaps, the index has one 8-byte entry per
// record in the same order, and both headers give the real file size in words. Record numbers must
// run from 1, so an insert or delete in the middle has to renumber what comes after it.
void expect_index_matches(ZEBShpFile& shp, const std::string& path) {
    auto recs = walk_main(path);
    ASSERT_EQ(recs.size(), unsigned(shp.get_geometry_count()));
    auto shx = read_all(zeb::path_stem(path) + ".shx");
    ASSERT_EQ(shx.size(), 100 + 8 * recs.size());
    EXPECT_EQ(zeb::get_u32be(shx.data() + 24) * 2, shx.size());
    EXPECT_EQ(zeb::get_u32be(read_all(path).data() + 24) * 2, read_all(path).size());
    for (std::size_t k = 0; k < recs.size(); ++k) {
        EXPECT_EQ(zeb::get_u32be(shx.data() + 100 + 8 * k) * 2, recs[k].first) << k;
        EXPECT_EQ(recs[k].second, k + 1) << "record number of " << k;
    }
}

// Runs each kind of edit in turn on one open file and keeps a plain copy of the wanted shapes in
// expect. The steps build on each other, so changing one changes the offsets and boxes of those
// that follow.
TEST(ShpFile, InPlaceEditsKeepTheIndexConsistent) {
    const std::string dir = make_temp_dir();
    const std::string path = shp_path(dir, "edit");
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), 3, false));
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    // Makes one part with n vertices where x rises and y falls from o, so the box can be told from
    // o and n: line(50, 4) spans x 50 to 53. Such a record takes 56 + 16 * n bytes.
    auto line = [](double o, int n) {
        std::vector<Vertex> v;
        for (int i = 0; i < n; ++i) v.push_back({o + i, o - i, 0, 0});
        return Geom{v};
    };
    for (int k = 0; k < 3; ++k) {
        Blob b;
        build(b, 3, line(k * 10, 2));
        unsigned index;
        ASSERT_TRUE(shp->add_geometry(b.data, b.len, index));
    }
    std::vector<Geom> expect = {line(0, 2), line(10, 2), line(20, 2)};
    // Captures expect by reference, so a step must update it before calling check. OGR opens the
    // files while shp is still open, which means that each edit must have reached the disk by the
    // time its call returns.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        expect_index_matches(*shp, path);
        Dataset ds = ogr_open(path);
        ASSERT_TRUE(ds);
        OGRLayer* layer = ds->GetLayer(0);
        ASSERT_EQ(layer->GetFeatureCount(), long(expect.size()));
        double minx = 1e300, maxx = -1e300;
        for (std::size_t f = 0; f < expect.size(); ++f) {
            std::unique_ptr<OGRFeature> feat(layer->GetFeature(f));
            Parts got;
            collect(feat->GetGeometryRef(), got);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0].size(), expect[f][0].size());
            for (std::size_t i = 0; i < got[0].size(); ++i) {
                EXPECT_EQ(got[0][i].x, expect[f][0][i].x);
                minx = std::min(minx, got[0][i].x);
                maxx = std::max(maxx, got[0][i].x);
            }
        }
        // The header box must fit the present shapes exactly, so it has to shrink as well as grow.
        // Replacing line(50, 4) with line(30, 2) brings the maximum x from 53 down to 31.
        OGREnvelope env;
        ASSERT_EQ(layer->GetExtent(&env, FALSE), OGRERR_NONE);
        EXPECT_EQ(env.MinX, minx);
        EXPECT_EQ(env.MaxX, maxx);
    };
    check("added");
    {
        Blob b;
        build(b, 3, line(50, 4));
        // The new record takes 120 bytes at offset 188, so the two 88-byte records behind it move
        // from 188 and 276 to 308 and 396, and their index entries must follow.
        ASSERT_TRUE(shp->insert_geometry(1, b.data, b.len));
        expect.insert(expect.begin() + 1, line(50, 4));
        EXPECT_EQ(zeb::get_f64le(b.data + 28), 53.0);  // the caller's blob receives its box
    }
    check("inserted");
    {
        Blob b;
        build(b, 3, line(-5, 7));  // longer
        // The record grows from 88 to 168 bytes, so everything behind it must move back by 80
        // before the larger image can occupy its place.
        ASSERT_TRUE(shp->update_geometry(0, b.data, b.len));
        expect[0] = line(-5, 7);
    }
    check("updated longer");
    {
        Blob b;
        build(b, 3, line(30, 2));  // shorter than the 4-point record
        // The record shrinks from 120 to 88 bytes. The tail has to move up by 32 and the file has
        // to be cut, or the walk would run into leftover bytes and the header length would not
        // match the size.
        ASSERT_TRUE(shp->update_geometry(1, b.data, b.len));
        expect[1] = line(30, 2);
    }
    check("updated shorter");
    // This removes the shape that held the smallest x, so the minimum has to be found again from
    // the remaining shapes: it goes from -5 to 10.
    ASSERT_TRUE(shp->delete_geometry(0));
    expect.erase(expect.begin());
    check("deleted first");
    ASSERT_TRUE(shp->add_point(2, 100, -100, 0));
    expect[2][0].push_back({100, -100, 0, 0});
    check("point added");
    EXPECT_EQ(shp->get_max_x(), 100);
    EXPECT_EQ(shp->get_min_y(), -100);
    // Three records are left, so index 3 is one past the last and must be refused.
    EXPECT_FALSE(shp->delete_geometry(3));
    EXPECT_FALSE(shp->insert_geometry(3, nullptr, 0));
}

// Vertices, z values and m values lie in separate blocks, so a new vertex can't simply be put at
// the end of the record. Each later block has to move before its own new value is added.
TEST(ShpFile, AddPointMovesTheZAndMSections) {
    // Rings left open by the appended vertices are what this test makes; OGR may say so.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (int type : {13, 23, 15}) {
        SCOPED_TRACE(type);
        const std::string dir = make_temp_dir();
        const std::string path = shp_path(dir, "ap");
        ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), type, false));
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
        // An empty record first: its first point sets its box (and the file's).
        Blob empty;
        // One part without vertices is a valid record. It gives add_point a part to append to,
        // with no coordinates to start the box from.
        unsigned counts[1] = {0};
        ZEB_GEOMETRY_DEFINE def;
        def.type = type;
        def.count = 1;
        def.point_counts = counts;
        empty.data = ZEBShpGeometry::create(def, empty.len);
        unsigned index;
        ASSERT_TRUE(shp->add_geometry(empty.data, empty.len, index));
        ASSERT_TRUE(shp->add_point(0, 5, 6, 7));
        // The first vertex must set the box by itself. Growing a zeroed box would give x 0 to 5
        // and y 0 to 6.
        EXPECT_EQ(std::vector<double>({shp->get_min_x(), shp->get_min_y(), shp->get_max_x(), shp->get_max_y()}),
                  std::vector<double>({5, 6, 5, 6}));
        ASSERT_TRUE(shp->add_point(0, 8, 2, 9));
        // Repeating the first vertex closes the path, which the polygon type needs for a ring.
        ASSERT_TRUE(shp->add_point(0, 5, 6, 7));
        std::unique_ptr<ZEBShpGeometry> g(shp->read_geometry(0));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->get_geometry_point_count(), 3u);
        unsigned long len;
        g->get_hgeometry(len);
        // For type 13 or 15, one part and three vertices take 84 + 4 + 3 * 32 = 184 bytes; for
        // type 23 it is 68 + 4 + 3 * 24 = 144. The stored record must have grown by exactly one
        // vertex per call.
        EXPECT_EQ(len, zeb::shp_record_size(type, 1, 3));
        EXPECT_EQ(g->get_min_y(), 2);
        g.reset();
        // A record with z and m values keeps them, and the new vertex gets its own.
        Blob full;
        build(full, type, {{{1, 1, 10, 100}, {2, 2, 20, 200}}});
        ASSERT_TRUE(shp->add_geometry(full.data, full.len, index));
        // In type 13 the two vertices end at byte 88, where the z range begins. The third vertex
        // pushes the z block to 104, and the m block moves from 120 to 144 since the z block grew
        // as well.
        ASSERT_TRUE(shp->add_point(1, 3, 3, 30));
        Dataset ds = ogr_open(path);
        ASSERT_TRUE(ds);
        {
            std::unique_ptr<OGRFeature> second(ds->GetLayer(0)->GetFeature(1));
            Parts parts;
            collect(second->GetGeometryRef(), parts);
            ASSERT_EQ(parts.size(), 1u);
            ASSERT_EQ(parts[0].size(), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(parts[0][k].x, k + 1);
                if (type == 23) {
                    // add_point takes no m argument, so the appended vertex gets 0 while the old
                    // values 100 and 200 must survive the move.
                    EXPECT_EQ(parts[0][k].m, k < 2 ? 100 * (k + 1) : 0);
                } else {
                    EXPECT_EQ(parts[0][k].z, 10 * (k + 1));
                }
            }
        }
        std::unique_ptr<OGRFeature> feat(ds->GetLayer(0)->GetFeature(0));
        Parts got;
        collect(feat->GetGeometryRef(), got);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 3u);
        EXPECT_EQ(got[0][1].x, 8);
        EXPECT_EQ(got[0][1].y, 2);
        if (type != 23) {
            EXPECT_EQ(got[0][1].z, 9);
        } else {
            EXPECT_EQ(got[0][1].m, 0);
        }
        OGREnvelope env;
        ASSERT_EQ(ds->GetLayer(0)->GetExtent(&env, FALSE), OGRERR_NONE);
        // The first record covers x 5 to 8 and y 2 to 6, the second x 1 to 3 and y 1 to 3. The
        // header must hold their union.
        EXPECT_EQ(env.MinX, 1);
        EXPECT_EQ(env.MaxX, 8);
        EXPECT_EQ(env.MinY, 1);
        EXPECT_EQ(env.MaxY, 6);
    }
    CPLPopErrorHandler();
}

TEST(ShpFile, CompactedCopyAndCopies) {
    const std::string dir = make_temp_dir();
    const std::string path = shp_path(dir, "src");
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), 8, false));
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    for (int k = 0; k < 3; ++k) {
        Blob b;
        build(b, 8, {{{double(k), 1, 0, 0}}, {{double(k), 2, 0, 0}}});
        unsigned index;
        ASSERT_TRUE(shp->add_geometry(b.data, b.len, index));
    }
    // The order of the ids decides the order of the output: source record 2 comes first and record
    // 0 second. The copy numbers its records afresh from 1, which expect_index_matches verifies.
    int ids[2] = {2, 0};
    // The length argument is wrong on purpose: the copy computes its own.
    ASSERT_TRUE(shp->CopyTo_2((dir + "/out.shp").c_str(), ids, 2, 12345, ZEBEnvlopeD(0, 1, 2, 2)));
    {
        std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> out(ZEBShpFile::open((dir + "/out.shp").c_str()));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->get_geometry_count(), 2);
        EXPECT_EQ(out->getShxFile()->get_geometry_offset(0), 100u);
        EXPECT_EQ(out->get_geometry_point_x(0, 0), 2);
        EXPECT_EQ(out->get_geometry_point_x(1, 0), 0);
        EXPECT_EQ(out->get_max_x(), 2);
        EXPECT_EQ(out->get_min_y(), 1);
        expect_index_matches(*out, dir + "/out.shp");
    }
    Dataset ds = ogr_open(dir + "/out.shp");
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 2);
    EXPECT_EQ(zeb::get_u32be(read_all(dir + "/out.shp").data() + 24) * 2, read_all(dir + "/out.shp").size());
    // The source holds records 0 to 2, so id 3 makes the whole copy fail.
    int bad[1] = {3};
    EXPECT_FALSE(shp->CopyTo_2((dir + "/bad.shp").c_str(), bad, 1, 0, ZEBEnvlopeD()));
    // The given extension is dropped and the copies are named .shp and .shx from the stem.
    ASSERT_TRUE(shp->CopyTo((dir + "/copy.xyz").c_str()));
    EXPECT_EQ(read_all(dir + "/copy.shp"), read_all(path));
    EXPECT_EQ(read_all(dir + "/copy.shx"), read_all(dir + "/src.shx"));
    // The temporary copies are put next to the source, with a t added to each extension, and must
    // be byte-identical to it.
    ASSERT_TRUE(shp->CreateTmpFile());
    EXPECT_EQ(read_all(dir + "/src.shpt"), read_all(path));
    EXPECT_EQ(read_all(dir + "/src.shxt"), read_all(dir + "/src.shx"));
}

TEST(ShpFile, StemsAndCompanionCase) {
    const std::string dir = make_temp_dir();
    // The dot in the directory name is the point of this case: cutting the path at its last dot
    // without regard to slashes would turn a.b/noext into a.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/a.b'").c_str()), 0);
    ASSERT_TRUE(ZEBShpFile::create_shapefile((dir + "/a.b/noext").c_str(), 1, false));
    EXPECT_FALSE(read_all(dir + "/a.b/noext.shp").empty());
    ZEBShpFile* noext = ZEBShpFile::open((dir + "/a.b/noext").c_str());
    EXPECT_NE(noext, nullptr);
    ZEBReleaseObject(noext);
    // On a case-sensitive file system, opening UP.SHP works only if the index is looked up as
    // UP.SHX too.
    ASSERT_TRUE(ZEBShpFile::create_shapefile((dir + "/UP.SHP").c_str(), 1, false, "SHP", "SHX"));
    ZEBShpFile* up = ZEBShpFile::open((dir + "/UP.SHP").c_str());
    EXPECT_NE(up, nullptr);
    ZEBReleaseObject(up);
    EXPECT_EQ(ZEBShpFile::open((dir + "/missing.shp").c_str()), nullptr);
    // Companions: the exact name, then the case of the own extension, lower, upper.
    for (const char* name : {"m.shx", "m.SHX", "n.SHX", "o.shx", "p.Shx", "p.SHX"}) write_all(dir + "/" + name, {});
    // Both m.shx and m.SHX exist. The name asked for wins, even though the main file's extension
    // is upper case.
    EXPECT_EQ(zeb::resolve_companion(dir + "/m.SHP", "shx"), dir + "/m.shx");
    // Neither the exact name nor the lower case of the own extension exists for n, so the search
    // goes on to upper case.
    EXPECT_EQ(zeb::resolve_companion(dir + "/n.shp", "shx"), dir + "/n.SHX");
    EXPECT_EQ(zeb::resolve_companion(dir + "/o.SHP", "SHX"), dir + "/o.shx");
    // No o.dbf exists in any case, so the name comes back as it was asked for; a result doesn't
    // prove that the file is there.
    EXPECT_EQ(zeb::resolve_companion(dir + "/o.Spp", "dbf"), dir + "/o.dbf");
    // p.shx is missing, so the capital-first pattern of .Spp is applied to the wanted extension.
    // This finds p.Shx before the upper-case p.SHX is tried.
    EXPECT_EQ(zeb::resolve_companion(dir + "/p.Spp", "shx"), dir + "/p.Shx");
    EXPECT_EQ(zeb::path_stem("/x.y/z"), "/x.y/z");
    EXPECT_EQ(zeb::path_stem("/x/z.tar.gz"), "/x/z.tar");
}

// Files written by OGR, read by ours: part starts, points and boxes.
TEST(ShpFile, ReadsWhatOgrWrites) {
    const std::string dir = make_temp_dir();
    {
        // The dataset lives only in this block. Closing it makes GDAL flush its files, which has
        // to happen before our classes open them.
        Dataset ds = ogr_create(dir);
        ASSERT_TRUE(ds);
        OGRLayer* layer = ds->CreateLayer("mp", nullptr, wkbMultiPolygon, nullptr);
        // The outer rings are already clockwise and the hole counter-clockwise, as shapefiles want
        // them. OGR thus has no reason to reverse a ring, and the vertex checks below can count on
        // this order.
        const char* wkts[] = {
            "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2)),((20 20,20 30,30 30,20 20)))",
            "POLYGON ((-5 -5,-5 5,5 5,-5 -5))"};
        for (const char* w : wkts) {
            OGRGeometry* g = nullptr;
            ASSERT_EQ(OGRGeometryFactory::createFromWkt(w, nullptr, &g), OGRERR_NONE);
            std::unique_ptr<OGRFeature> f(OGRFeature::CreateFeature(layer->GetLayerDefn()));
            // The feature takes ownership of the geometry here, so g must not be destroyed
            // separately.
            f->SetGeometryDirectly(g);
            ASSERT_EQ(layer->CreateFeature(f.get()), OGRERR_NONE);
        }
        OGRLayer* lz = ds->CreateLayer("lz", nullptr, wkbLineString25D, nullptr);
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt("LINESTRING Z (1 2 3,4 5 6,7 8 9)", nullptr, &g);
        std::unique_ptr<OGRFeature> f(OGRFeature::CreateFeature(lz->GetLayerDefn()));
        f->SetGeometryDirectly(g);
        ASSERT_EQ(lz->CreateFeature(f.get()), OGRERR_NONE);
    }
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> mp(ZEBShpFile::open((dir + "/mp.shp").c_str()));
    ASSERT_TRUE(mp);
    EXPECT_EQ(mp->get_geometry_type(), 5);
    ASSERT_EQ(mp->get_geometry_count(), 2);
    // A shapefile has no nested polygons, so the two polygons become three rings in one list.
    // Their 5, 5 and 4 vertices give the start offsets 0, 5 and 10.
    EXPECT_EQ(mp->get_geometry_segment_count(0), 3u);
    EXPECT_EQ(mp->get_geometry_segment_offset(0, 1), 5u);
    EXPECT_EQ(mp->get_geometry_segment_offset(0, 2), 10u);
    EXPECT_EQ(mp->get_geometry_segment_point_count(0, 2), 4u);
    EXPECT_EQ(mp->get_geometry_segment_point_x(0, 2, 1), 20);
    EXPECT_EQ(mp->get_geometry_segment_point_y(0, 2, 1), 30);
    EXPECT_EQ(mp->get_geometry_point_count(1), 4u);
    // The smallest x comes from the second shape and the largest y from the first, so the file box
    // must cover both.
    EXPECT_EQ(mp->get_min_x(), -5);
    EXPECT_EQ(mp->get_max_y(), 30);
    std::unique_ptr<ZEBShpGeometry> g(mp->read_geometry(0));
    ASSERT_TRUE(g);
    unsigned long len;
    unsigned char* blob = g->get_hgeometry(len);
    // The record's box starts at byte 12 in the order min x, min y, max x, max y, which puts max y
    // at 12 + 3 * 8 = 36.
    EXPECT_EQ(zeb::get_f64le(blob + 12), g->get_min_x());
    EXPECT_EQ(zeb::get_f64le(blob + 36), g->get_max_y());
    EXPECT_EQ(g->get_max_x(), 30);
    g.reset();
    // Index 2 equals the record count, so no geometry is returned.
    EXPECT_EQ(std::unique_ptr<ZEBShpGeometry>(mp->read_geometry(2)), nullptr);

    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> lz(ZEBShpFile::open((dir + "/lz.shp").c_str()));
    ASSERT_TRUE(lz);
    EXPECT_EQ(lz->get_geometry_type(), 13);
    std::unique_ptr<ZEBShpGeometry> l(lz->read_geometry(0));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->get_geometry_point_z(2), 9);
    EXPECT_EQ(l->get_geometry_segment_point_z(0, 1), 6);
    // The z values are 3, 6 and 9, so the range ends are the first and the last vertex.
    EXPECT_EQ(l->get_min_z(), 3);
    EXPECT_EQ(l->get_max_z(), 9);
}

// ogr2ogr's output (3D points with their attributes) read by ours, checked against OGR.
TEST(ShpFile, ReadsOgr2ogrOutput) {
    const std::string dir = make_temp_dir();
    const std::string src = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_cities.shp";
    // The -dim XYZ option makes ogr2ogr write 3D points, which is why type 11 is expected below.
    const std::string cmd = "ogr2ogr -q -f 'ESRI Shapefile' -dim XYZ -lco ENCODING=UTF-8 '" + dir + "/c3.shp' '" + src + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open((dir + "/c3.shp").c_str()));
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(ZEBDbfFile::open((dir + "/c3.shp").c_str()));
    ASSERT_TRUE(shp);
    ASSERT_TRUE(dbf);
    EXPECT_EQ(shp->get_geometry_type(), 11);
    Dataset ds = ogr_open(dir + "/c3.shp");
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_EQ(shp->get_geometry_count(), layer->GetFeatureCount());
    ASSERT_EQ(dbf->get_row_count(), unsigned(layer->GetFeatureCount()));
    ASSERT_EQ(dbf->get_field_count(), unsigned(layer->GetLayerDefn()->GetFieldCount()));
    for (int f = 0; f < shp->get_geometry_count(); ++f) {
        std::unique_ptr<OGRFeature> feat(layer->GetFeature(f));
        const OGRPoint* p = feat->GetGeometryRef()->toPoint();
        EXPECT_EQ(shp->get_geometry_point_x(f, 0), p->getX());
        EXPECT_EQ(shp->get_geometry_point_y(f, 0), p->getY());
        for (unsigned k = 0; k < dbf->get_field_count(); ++k) {
            char* cell = dbf->get_cell_string(f, k);
            // OGR may reuse the buffer behind GetFieldAsString on the next call, so the text is
            // copied at once.
            std::string want = feat->GetFieldAsString(k);
            // An empty cell reads as a single space through our class but as an empty string
            // through OGR, so the expected text is adjusted.
            EXPECT_EQ(std::string(cell), want.empty() ? " " : want) << f;
            // The string belongs to the caller and is released through ZEBFree, once per cell.
            ZEBFree(cell);
        }
    }
}

// The bundled sample against OGR, vertex by vertex.
TEST(ShpFile, SampleMatchesOgr) {
    const std::string path = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    ASSERT_TRUE(shp);
    Dataset ds = ogr_open(path);
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_EQ(shp->get_geometry_count(), 177);
    ASSERT_EQ(layer->GetFeatureCount(), 177);
    OGREnvelope env;
    ASSERT_EQ(layer->GetExtent(&env, FALSE), OGRERR_NONE);
    EXPECT_EQ(shp->get_min_x(), env.MinX);
    EXPECT_EQ(shp->get_max_y(), env.MaxY);
    for (int f = 0; f < 177; ++f) {
        std::unique_ptr<OGRFeature> feat(layer->GetFeature(f));
        Parts want;
        collect(feat->GetGeometryRef(), want);
        std::unique_ptr<ZEBShpGeometry> g(shp->read_geometry(f));
        ASSERT_TRUE(g);
        ASSERT_EQ(g->get_geometry_segment_count(), want.size()) << f;
        for (unsigned p = 0; p < want.size(); ++p) {
            // OGR groups rings by polygon; match each of our parts to an OGR ring.
            bool matched = false;
            for (auto& ring : want) {
                // Rings of another length are passed over first, which also keeps the vertex loop
                // from reading beyond either ring. A match needs the same start vertex and the
                // same direction, not merely the same outline.
                if (ring.size() != g->get_geometry_segment_point_count(p)) continue;
                bool same = true;
                for (unsigned i = 0; same && i < ring.size(); ++i)
                    same = ring[i].x == g->get_geometry_segment_point_x(p, i) &&
                           ring[i].y == g->get_geometry_segment_point_y(p, i);
                matched |= same;
            }
            EXPECT_TRUE(matched) << "feature " << f << " part " << p;
        }
    }
}

}  // namespace
