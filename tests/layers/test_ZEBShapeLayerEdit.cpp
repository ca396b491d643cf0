// Edit sessions of the shapefile layer. Oracle: GDAL's OGR shapefile driver reading the
// saved files (order, geometries, attributes, header box against the features' boxes).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "common/TestFields.h"
#include "base_lib/ZEBEndian.h"
#include "display/render/ZEBBusyFlags.h"
#include "layers/ZEBLayerPath.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBTqbDriver.h"
#include "layers_test_util.h"
#include "platform/PlatformFile.h"

using namespace layers_test;

namespace {

using Layer = std::unique_ptr<ZEBShapeLayer, ZEBObjectReleaser>;

// The expected or actual state of one record: its geometry as WKT plus its two table columns. The
// tests compare lists of these, so the order of the features matters as well.
struct Feature {
    std::string wkt;  // "" for a feature without geometry
    std::string name;
    int id;
};
using Features = std::vector<Feature>;

// Together the lines span x 0 to 6 and y 0 to 9. The first holds the left and bottom edges, the
// second the right edge and the third the top, so removing or moving one of them shifts a known
// edge of the extent.
const Features kStart = {
    {"LINESTRING (0 0,1 1)", "a", 1},
    {"LINESTRING (5 5,6 7)", "b", 2},
    {"LINESTRING (2 8,3 9)", "c", 3},
};

// A line shapefile with NAME (C 10) and ID (N 5), written by OGR.
std::string make_fixture(const std::string& dir, const std::string& stem, const Features& features = kStart) {
    const std::string path = dir + "/" + stem + ".shp";
    Dataset ds = ogr_create(path);
    OGRLayer* layer = ds->CreateLayer(stem.c_str(), nullptr, wkbLineString, nullptr);
    OGRFieldDefn name("NAME", OFTString);
    name.SetWidth(10);
    OGRFieldDefn id("ID", OFTInteger);
    id.SetWidth(5);
    layer->CreateField(&name);
    layer->CreateField(&id);
    for (const Feature& f : features) {
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        feat->SetField("NAME", f.name.c_str());
        feat->SetField("ID", f.id);
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &g);
        // SetGeometryDirectly hands the geometry to the feature, so destroying the feature below
        // frees both and g must not be freed separately.
        feat->SetGeometryDirectly(g);
        EXPECT_EQ(layer->CreateFeature(feat), OGRERR_NONE);
        OGRFeature::DestroyFeature(feat);
    }
    return path;
}

// The features OGR reads, and a check that the header box covers exactly their boxes.
Features read_back(const std::string& path) {
    Dataset ds = ogr_open(path);
    EXPECT_TRUE(ds) << path;
    if (!ds) return {};
    OGRLayer* layer = ds->GetLayer(0);
    Features out;
    OGREnvelope all;
    // Stays false for a file without features. There is then no box to compare, and the header
    // check is skipped.
    bool any = false;
    layer->ResetReading();
    while (OGRFeature* feat = layer->GetNextFeature()) {
        Feature f{"", feat->GetFieldAsString("NAME"), feat->GetFieldAsInteger("ID")};
        OGREnvelope e;
        if (const OGRGeometry* g = feat->GetGeometryRef()) {
            f.wkt = g->exportToWkt();
            g->getEnvelope(&e);
        } else {
            // A null shape takes part in the file box as the point (0, 0).
            e.MinX = e.MinY = e.MaxX = e.MaxY = 0;
        }
        // A fresh OGREnvelope is empty, so the first merge simply takes over the feature's box and
        // later ones widen it.
        all.Merge(e);
        any = true;
        out.push_back(f);
        OGRFeature::DestroyFeature(feat);
    }
    EXPECT_EQ(layer->GetFeatureCount(), GIntBig(out.size()));
    OGREnvelope header;
    // FALSE asks OGR not to compute the extent by scanning the features. The shapefile driver
    // answers from the header, which is the value under test.
    if (any && layer->GetExtent(&header, FALSE) == OGRERR_NONE) {
        EXPECT_EQ(header.MinX, all.MinX);
        EXPECT_EQ(header.MinY, all.MinY);
        EXPECT_EQ(header.MaxX, all.MaxX);
        EXPECT_EQ(header.MaxY, all.MaxY);
    }
    // The main file's header length is its real length.
    const std::vector<unsigned char> shp = read_all(path);
    // 100 bytes is the fixed size of a shapefile header. The guard below repeats the check because
    // EXPECT does not stop the function, and the length field must not be read from a shorter
    // buffer.
    EXPECT_GE(shp.size(), 100u);
    if (shp.size() >= 100) {
        // The length at byte 24 is big-endian and counts 16-bit words. A file with two lines of
        // two points is 100 + 2 * 88 = 276 bytes long and stores 138.
        EXPECT_EQ(uint64_t(zeb::get_u32be(shp.data() + 24)) * 2, shp.size());
    }
    return out;
}

void expect_features(const std::string& path, const Features& want) {
    const Features got = read_back(path);
    // The sizes must agree before the loop, since it indexes both lists up to want.size(). The
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].wkt, want[k].wkt);
        EXPECT_EQ(got[k].name, want[k].name);
        EXPECT_EQ(got[k].id, want[k].id);
    }
}

// A line record blob owned by the test; free() releases it.
struct Blob {
    // The geometry object and the memory block it wraps are given back separately. The destructor
    // body clears the block first, and only then does the unique_ptr member release the object.
    std::unique_ptr<ZEBShpGeometry, ZEBObjectReleaser> g;
    // Builds a one-part record from the points. The types used here are the shapefile codes 3 for
    // a line, 1 for a point and 0 for a null shape, which has no parts and no coordinates.
    explicit Blob(const std::vector<std::pair<double, double>>& points, int type = 3) {
        unsigned count = unsigned(points.size());
        ZEB_GEOMETRY_DEFINE def;
        def.type = type;
        def.count = type == 0 ? 0 : 1;
        def.point_counts = &count;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(def, len);
        g.reset(new ZEBShpGeometry(blob, len));
        for (unsigned k = 0; k < count; ++k) {
            g->set_geometry_point_x(k, points[k].first);
            g->set_geometry_point_y(k, points[k].second);
        }
    }
    ~Blob() { g->clear(); }
    ZEBShpGeometry* get() { return g.get(); }
};

// A table row for NAME and ID, released when it goes out of scope. It needs a layer in an open
// edit session, because new_row returns null outside one.
struct Row {
    ZEBDataRow* row;
    Row(ZEBFeatureLayer* layer, const char* name, int id) : row(layer->new_row()) {
        EXPECT_NE(row, nullptr);
        // The failed expectation is already recorded. Returning here keeps the null row from being
        // written to, and the destructor makes the same test before it releases anything.
        if (row == nullptr) return;
        row->set_cell_string(0, name);
        row->set_cell_string(1, std::to_string(id).c_str());
    }
    ~Row() {
        if (row) {
            // The contents are cleared while the object still exists; only afterwards is the
            // object itself released.
            row->clear();
            ZEBReleaseObject(row);
        }
    }
};

// Returns bare names in sorted order, so two listings can be compared directly to find working
// copies, id maps or temporary files left behind.
std::set<std::string> list_dir(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Returns the raw bytes of the three files that make up the layer. Comparing two results detects
// any rewrite, even one that OGR would read back as the same features.
std::vector<std::vector<unsigned char>> own_files(const std::string& stem) {
    return {read_all(stem + ".shp"), read_all(stem + ".shx"), read_all(stem + ".dbf")};
}

// Each case runs its edit on a new fixture in its own session. The loop then checks the in-memory
// count, the untouched files before the save, the files after save_edit, and the files again once
// the layer is gone.
TEST(ShapeLayerEdit, SessionScenariosSaveWhatOgrReadsBack) {
    struct Case {
        const char* what;
        std::function<void(ZEBShapeLayer&)> edit;
        Features want;
    };
    const std::vector<Case> cases = {
        {"add",
         [](ZEBShapeLayer& l) {
             Blob g({{10, -1}, {12, 3}});
             Row r(&l, "d", 4);
             // The new feature gets the next index, 3 after 0 to 2. The session's extent follows
             // at once: the bottom edge moves from 0 to -1 and the right edge from 6 to 12.
             EXPECT_EQ(l.add_feature(g.get(), r.row), 3);
             EXPECT_EQ(l.get_envlope().miny, -1);
             EXPECT_EQ(l.get_envlope().maxx, 12);
         },
         {kStart[0], kStart[1], kStart[2], {"LINESTRING (10 -1,12 3)", "d", 4}}},
        {"update geometry",
         [](ZEBShapeLayer& l) {
             Blob g({{-4, 1}, {0, 2}, {1, 3}});
             EXPECT_TRUE(l.update_geometry(0, g.get()));
             ZEBGeometry* now = l.get_geometry(0);
             ASSERT_NE(now, nullptr);
             // The replacement has three points where the old line had two, so the new record does
             // not fit in the place of the old one.
             EXPECT_EQ(now->get_geometry_point_count(), 3u);
             ZEBReleaseObject(now);
             EXPECT_EQ(l.get_envlope().minx, -4);
             // The extent must be able to shrink as well as grow. The first line alone held the
             // bottom edge at 0; now the lowest y values are 1, 5 and 8, which gives 1.
             EXPECT_EQ(l.get_envlope().miny, 1);
         },
         {{"LINESTRING (-4 1,0 2,1 3)", "a", 1}, kStart[1], kStart[2]}},
        {"update row",
         [](ZEBShapeLayer& l) {
             Row r(&l, "bee", 20);
             EXPECT_TRUE(l.update_row(1, r.row));
         },
         {kStart[0], {kStart[1].wkt, "bee", 20}, kStart[2]}},
        {"delete",
         [](ZEBShapeLayer& l) {
             EXPECT_TRUE(l.delete_feature(1));
             EXPECT_EQ(l.GetGeometryCount(), 2);
             ZEBDataRow* row = l.get_datarow(1);
             ASSERT_NE(row, nullptr);
             // Indexes close up after a delete, for rows as well as geometries. The former feature
             // 2 is now 1, and index 2 is past the end, so deleting it is refused.
             EXPECT_STREQ(row->get_cell_string(0), "c");
             ZEBReleaseObject(row);
             EXPECT_FALSE(l.delete_feature(2));
         },
         {kStart[0], kStart[2]}},
        {"delete the feature on the extent's edge",
         [](ZEBShapeLayer& l) {
             EXPECT_TRUE(l.delete_feature(2));
             // The third line alone reached y = 9. Without it the top edge falls back to 7, the
             // end of the second line.
             EXPECT_EQ(l.get_envlope().maxy, 7);
         },
         {kStart[0], kStart[1]}},
        {"add point",
         [](ZEBShapeLayer& l) {
             // The point goes to the end of the existing line, which then has three points. Index
             // 3 is refused because the layer holds only features 0 to 2.
             EXPECT_TRUE(l.add_point(2, 20, 30, 0));
             EXPECT_EQ(l.get_envlope().maxx, 20);
             EXPECT_FALSE(l.add_point(3, 1, 1, 0));
         },
         {kStart[0], kStart[1], {"LINESTRING (2 8,3 9,20 30)", "c", 3}}},
        {"delete everything",
         [](ZEBShapeLayer& l) {
             // Deletes index 0 three times, because the remaining features move down after each
             // call.
             for (int k = 0; k < 3; ++k) EXPECT_TRUE(l.delete_feature(0));
             EXPECT_FALSE(l.get_envlope().valid);
         },
         {}},
        {"mixed, then the replaced and deleted records are not saved",
         [](ZEBShapeLayer& l) {
             Blob g({{1, 1}, {2, 2}});
             Row r(&l, "e", 5);
             // Trace: adding gives a, b, c, e; deleting index 0 leaves b, c, e; so index 2 now
             // means the feature just added. Its geometry is replaced while its row stays "e", 5.
             EXPECT_EQ(l.add_feature(g.get(), r.row), 3);
             EXPECT_TRUE(l.delete_feature(0));
             Blob h({{7, 7}, {8, 8}});
             EXPECT_TRUE(l.update_geometry(2, h.get()));
         },
         {kStart[1], kStart[2], {"LINESTRING (7 7,8 8)", "e", 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp_dir();
        const std::string path = make_fixture(dir, "f");
        const std::set<std::string> before = list_dir(dir);
        {
            Layer layer(ZEBShapeLayer::open(path.c_str()));
            ASSERT_TRUE(layer);
            ASSERT_TRUE(layer->begin_edit());
            EXPECT_TRUE(layer->is_edit());
            EXPECT_TRUE(pl::is_regular_file(dir + "/f~.shp"));
            c.edit(*layer);
            EXPECT_EQ(layer->GetGeometryCount(), int(c.want.size()));
            // The own files are untouched until the session is saved.
            expect_features(path, kStart);
            ASSERT_TRUE(layer->save_edit());
            // save_edit writes the own files but keeps the session open. Only stop_edit ends it,
            // which is why the features are checked after each of the two calls.
            EXPECT_TRUE(layer->is_edit());
            expect_features(path, c.want);
            ASSERT_TRUE(layer->stop_edit(true));
            EXPECT_FALSE(layer->is_edit());
            EXPECT_EQ(layer->GetGeometryCount(), int(c.want.size()));
        }
        expect_features(path, c.want);
        // The layer has been released by now. An equal listing proves that the working copies with
        // "~" in their names were removed.
        EXPECT_EQ(list_dir(dir), before);
    }
}

TEST(ShapeLayerEdit, NewShapefileFilledThroughASession) {
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/new.shp";
    // Starts with files that hold no records at all, so the first feature of the session gets
    // index 0 and the extent has nothing to start from.
    ASSERT_TRUE(ZEBShpFile::create_shapefile(path.c_str(), 3, false));
    field_element f[2] = {quendel_test::test_field("NAME", 'C', 10), quendel_test::test_field("ID", 'N', 5)};
    ASSERT_TRUE(ZEBDbfFile::create_dbffile(path.c_str(), f, 2, 124, 1, 1, false));
    Layer layer(ZEBShapeLayer::open(path.c_str(), true));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->begin_edit());
    EXPECT_FALSE(layer->get_envlope().valid);
    {
        // A feature without geometry is a null shape, so that record i still matches row i.
        Blob none({}, 0);
        Row r(layer.get(), "n", 9);
        EXPECT_EQ(layer->add_feature(none.get(), r.row), 0);
    }
    // k starts at 1 because the null shape already took index 0. The expected return value is
    // therefore also the ID written to the row.
    for (int k = 1; k < 3; ++k) {
        Blob g({{double(k), 0}, {double(k), 1}});
        Row r(layer.get(), "x", k);
        EXPECT_EQ(layer->add_feature(g.get(), r.row), k);
    }
    {
        // Another shape type, or a row of another length, is refused and changes nothing.
        Blob point({{1, 1}}, 1);
        Row r(layer.get(), "p", 7);
        EXPECT_EQ(layer->add_feature(point.get(), r.row), -1);
        unsigned long len = 0;
        // A row built from the first field alone is shorter than the table's rows. The object is
        // on the stack, so its block is cleared by hand below and the object itself is not passed
        // to ZEBReleaseObject.
        void* raw = ZEBDbfRow::create(f, 1, len);
        ZEBDbfRow shortRow(raw, len, f, 1);
        Blob g({{0, 0}, {1, 1}});
        EXPECT_EQ(layer->add_feature(g.get(), &shortRow), -1);
        shortRow.clear();
        EXPECT_EQ(layer->add_feature(g.get(), nullptr), -1);
    }
    EXPECT_EQ(layer->GetGeometryCount(), 3);
    const ZEBEnvlopeD box = layer->get_envlope();
    EXPECT_TRUE(box.valid);
    // The right edge comes from the last line, at x = 2. None of the refused features may have
    // changed the count or the box.
    EXPECT_EQ(box.maxx, 2);
    ASSERT_TRUE(layer->save_edit());
    ASSERT_TRUE(layer->stop_edit(true));
    EXPECT_TRUE(layer->compress());
    EXPECT_FALSE(pl::file_exists(dir + "/new~.shp"));
    // The null shape reads back as empty WKT next to its row "n". It also counts as the point (0,
    // 0) in the header check, so the file's box must start at x = 0 although the lines start at x
    // = 1.
    expect_features(path, {{"", "n", 9}, {"LINESTRING (1 0,1 1)", "x", 1}, {"LINESTRING (2 0,2 1)", "x", 2}});
}

TEST(ShapeLayerEdit, OutsideASessionNothingChanges) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "o");
    const auto before = own_files(dir + "/o");
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer);
    Blob g({{0, 0}, {1, 1}});
    // Without a session the calls that would change data answer with their refusal value: null, -1
    // or false. A caller must test the result, because nothing else signals the refusal.
    EXPECT_EQ(layer->new_row(), nullptr);
    EXPECT_EQ(layer->add_feature(g.get(), nullptr), -1);
    EXPECT_FALSE(layer->update_geometry(0, g.get()));
    EXPECT_FALSE(layer->update_row(0, nullptr));
    EXPECT_FALSE(layer->delete_feature(0));
    EXPECT_FALSE(layer->add_point(0, 3, 3, 0));
    // Saving or stopping with no session is not an error. These calls report success, and the byte
    // comparison below shows that they wrote nothing.
    EXPECT_TRUE(layer->save_ids());
    EXPECT_TRUE(layer->save_edit());
    EXPECT_TRUE(layer->stop_edit(true));
    EXPECT_FALSE(layer->is_edit());
    EXPECT_EQ(own_files(dir + "/o"), before);
    EXPECT_EQ(list_dir(dir).count("o.ids"), 0u);
}

TEST(ShapeLayerEdit, BeginCopiesOnceDropsTheIndexAndMapsTheShorterFile) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "b");
    // Three records, two rows.
    {
        std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(ZEBDbfFile::open(path.c_str()));
        // Removes the third row behind the layer's back. The inner scope releases the table before
        // the layer opens the same files.
        ASSERT_TRUE(dbf && dbf->delete_row(2));
    }
    // The driver is created and released at once. Only the file it leaves on disk matters, since
    // the layer is expected to pick it up when it opens.
    ZEBReleaseObject(ZEBTqbDriver::create_tqb_driver((dir + "/b.tqb").c_str(), 1, true));
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_NE(layer->get_tqb_driver(), nullptr);
    EXPECT_EQ(layer->GetGeometryCount(), 3);
    ASSERT_TRUE(layer->begin_edit());
    // Outside a session the count follows the three geometry records. A session pairs records with
    // rows, so the record without a row drops out and the new feature below gets index 2.
    EXPECT_EQ(layer->GetGeometryCount(), 2);
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
    EXPECT_FALSE(pl::file_exists(dir + "/b.tqb"));
    Blob g({{0, 0}, {1, 1}});
    Row r(layer.get(), "z", 0);
    EXPECT_EQ(layer->add_feature(g.get(), r.row), 2);
    // A second begin_edit succeeds but must not copy again. Starting over from the own files would
    // lose the added feature and bring the count back to 2.
    EXPECT_TRUE(layer->begin_edit());
    EXPECT_EQ(layer->GetGeometryCount(), 3);
    ASSERT_TRUE(layer->stop_edit(true));
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
    expect_features(path, {kStart[0], kStart[1], {"LINESTRING (0 0,1 1)", "z", 0}});
}

TEST(ShapeLayerEdit, DiscardLeavesTheOwnFilesByteIdentical) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "d");
    // Both the bytes and the folder listing are taken before the session. The first proves that
    // nothing was written to the layer's files, the second that nothing was left beside them.
    const auto before = own_files(dir + "/d");
    const std::set<std::string> names = list_dir(dir);
    {
        Layer layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_TRUE(layer->begin_edit());
        Blob g({{0, 0}, {1, 1}});
        Row r(layer.get(), "z", 0);
        EXPECT_EQ(layer->add_feature(g.get(), r.row), 3);
        EXPECT_TRUE(layer->delete_feature(0));
        EXPECT_TRUE(layer->add_point(0, 9, 9, 0));
        // Writes the id map to disk on purpose, so that stop_edit(false) has to remove a saved
        // session as well as the working copies.
        EXPECT_TRUE(layer->save_ids());
        ASSERT_TRUE(layer->stop_edit(false));
        EXPECT_EQ(layer->GetGeometryCount(), 3);
    }
    EXPECT_EQ(own_files(dir + "/d"), before);
    EXPECT_EQ(list_dir(dir), names);
    // A new layer would resume a session that had survived on disk. Opening with the three
    // starting features shows that the discard was complete.
    Layer again(ZEBShapeLayer::open(path.c_str()));
    EXPECT_EQ(again->GetGeometryCount(), 3);
    EXPECT_FALSE(again->is_edit());
}

TEST(ShapeLayerEdit, SaveIdsThenStopKeepsTheEdits) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "s");
    // The saved table replaces the old one, and a newly created file would get the process's
    // default permissions. Setting 0640 first makes a loss of the mode visible.
    ASSERT_EQ(::chmod((dir + "/s.dbf").c_str(), 0640), 0);
    // Only a process that may give files away can set up the owner check.
    const bool owner_set = ::chown((dir + "/s.dbf").c_str(), 4321, 4321) == 0;
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer->begin_edit());
    // Nothing changed: nothing written.
    EXPECT_TRUE(layer->save_ids());
    EXPECT_FALSE(pl::file_exists(dir + "/s.ids"));
    Blob g({{4, 4}, {5, 5}});
    Row r(layer.get(), "d", 4);
    EXPECT_EQ(layer->add_feature(g.get(), r.row), 3);
    ASSERT_TRUE(layer->save_ids());
    // The map holds one 4-byte record number per feature, a 4-byte zero, and one 4-byte row number
    // per feature. That is 8n + 4 bytes, so 36 for four features.
    EXPECT_EQ(read_all(dir + "/s.ids").size(), 8u * 4 + 4);
    // There is no save_edit before this. stop_edit(true) must save the session itself and then
    // remove the map.
    ASSERT_TRUE(layer->stop_edit(true));
    EXPECT_FALSE(pl::file_exists(dir + "/s.ids"));
    expect_features(path, {kStart[0], kStart[1], kStart[2], {"LINESTRING (4 4,5 5)", "d", 4}});
    // The replaced table keeps its permissions.
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/s.dbf").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission bits,
    // including setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (owner_set) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

TEST(ShapeLayerEdit, ReopeningResumesThePendingSession) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "p");
    {
        Layer layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_TRUE(layer->begin_edit());
        EXPECT_TRUE(layer->delete_feature(0));
        Row r(layer.get(), "bee", 22);
        // After the delete, index 0 is the former second feature. Its row therefore becomes "bee",
        // 22 while its geometry stays as it was.
        EXPECT_TRUE(layer->update_row(0, r.row));
        ASSERT_TRUE(layer->save_ids());
        // An edit after the last save_ids is not part of the resumed session.
        EXPECT_TRUE(layer->delete_feature(0));
    }
    const std::vector<unsigned char> ids = read_all(dir + "/p.ids");
    // Two features give 8 * 2 + 4 = 20 bytes. Word 0 is the first feature's record, 1; word 2 is
    // the zero separator; word 3 is its row, still 1, so the updated row kept its number in the
    // working copy.
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(zeb::get_i32le(ids.data()), 1);
    EXPECT_EQ(zeb::get_i32le(ids.data() + 8), 0);
    EXPECT_EQ(zeb::get_i32le(ids.data() + 12), 1);
    // An index file that appears while a session is pending must not be used, because the features
    // served from the map are numbered differently from those in the own files.
    ZEBReleaseObject(ZEBTqbDriver::create_tqb_driver((dir + "/p.tqb").c_str(), 1, true));
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer);
    // The layer already serves the edited features but is not in an edit session. Two states must
    // be told apart: a pending map that is only read, and a session that accepts changes.
    EXPECT_FALSE(layer->is_edit());
    EXPECT_EQ(layer->GetGeometryCount(), 2);
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
    // With the first line gone, the left edge comes from the third line at x = 2 and the top edge
    // from the same line at y = 9.
    EXPECT_EQ(layer->get_envlope().minx, 2);
    EXPECT_EQ(layer->get_envlope().maxy, 9);
    ZEBDataRow* row = layer->get_datarow(0);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->get_cell_string(0), "bee");
    ZEBReleaseObject(row);
    // Pending, not editing: the edits are refused.
    EXPECT_FALSE(layer->delete_feature(0));
    EXPECT_FALSE(layer->add_point(0, 1, 1, 0));
    Blob g({{0, 0}, {1, 1}});
    EXPECT_EQ(layer->add_feature(g.get(), nullptr), -1);
    ASSERT_TRUE(layer->begin_edit());
    // begin_edit continues from the map. A fresh copy of the own files would show three features
    // here.
    EXPECT_EQ(layer->GetGeometryCount(), 2);
    ASSERT_TRUE(layer->stop_edit(true));
    expect_features(path, {{kStart[1].wkt, "bee", 22}, kStart[2]});
    EXPECT_FALSE(pl::file_exists(dir + "/p.ids"));
    EXPECT_FALSE(pl::file_exists(dir + "/p~.dbf"));
}

// A corrupt or stale id map never crashes the open: the layer opens on its own files.
TEST(ShapeLayerEdit, StaleOrCorruptIdMapOpensThePlainLayer) {
    // Packs the words as little-endian 32-bit integers, the byte order in which the map is stored.
    auto ids = [](std::vector<int32_t> words) {
        std::vector<unsigned char> b(4 * words.size());
        for (std::size_t k = 0; k < words.size(); ++k) zeb::put_i32le(b.data() + 4 * k, words[k]);
        return b;
    };
    // A map is n record numbers, a zero and n row numbers. {2, 0, 0, 1, 0} therefore serves two
    // features: record 2 with row 1, then record 0 with row 0. The bad maps break one rule each,
    // such as an even word count or a number out of range, and the layer then serves the three
    // features of its own files.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool copies;   // working copies present
        int count;     // features served
    } cases[] = {
        {"valid map", ids({2, 0, 0, 1, 0}), true, 2},
        {"valid empty map", ids({0}), true, 0},
        {"working copies missing", ids({2, 0, 0, 1, 0}), false, 3},
        {"empty file", {}, true, 3},
        {"odd size", {1, 2, 3, 4, 5, 6, 7}, true, 3},
        {"size 8n", ids({0, 1}), true, 3},
        {"separator not zero", ids({0, 1, 7, 0, 1}), true, 3},
        {"record past the copy", ids({3, 0, 0, 0, 1}), true, 3},
        {"negative row", ids({0, 1, 0, 0, -1}), true, 3},
        {"huge record", ids({0x7fffffff, 0, 0}), true, 3},
        {"more features than records", ids({0, 1, 2, 0, 0, 0, 1, 2, 0}), true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp_dir();
        const std::string path = make_fixture(dir, "c");
        // Copies the own files as they are, so each copy holds three records and three rows. Valid
        // numbers in a map are therefore 0 to 2.
        if (c.copies) {
            for (const char* ext : {".shp", ".shx", ".dbf"})
                ASSERT_TRUE(pl::copy_file(dir + "/c" + ext, dir + "/c~" + ext, true));
        }
        write_all(dir + "/c.ids", c.bytes);
        Layer layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_TRUE(layer);
        EXPECT_FALSE(layer->is_edit());
        ASSERT_EQ(layer->GetGeometryCount(), c.count);
        // Each feature is fetched, not just counted, because a bad number might only do harm when
        // its record or row is read.
        for (int k = 0; k < c.count; ++k) {
            ZEBGeometry* g = layer->get_geometry(k);
            EXPECT_NE(g, nullptr);
            ZEBReleaseObject(g);
            ZEBDataRow* row = layer->get_datarow(k);
            EXPECT_NE(row, nullptr);
            ZEBReleaseObject(row);
        }
        EXPECT_EQ(layer->get_geometry(c.count), nullptr);
        // Editing starts afresh or from the map, and ends cleanly.
        ASSERT_TRUE(layer->begin_edit());
        // The count must not change on entering the session, whether it was resumed from the map
        // or started from the own files.
        EXPECT_EQ(layer->GetGeometryCount(), c.count);
        ASSERT_TRUE(layer->stop_edit(false));
        EXPECT_FALSE(pl::file_exists(dir + "/c.ids"));
        // Discarding must bring back the starting features even where a valid map had reordered or
        // emptied the layer.
        expect_features(path, kStart);
    }
}

TEST(ShapeLayerEdit, DottedNameTouchesOnlyItsOwnFiles) {
    const std::string dir = make_temp_dir();
    // "roads" shares the part before the first dot with "roads.v2". Code that cut the name at that
    // dot instead of the last one would read, overwrite or delete the neighbour's files.
    make_fixture(dir, "roads");
    const std::string path = make_fixture(dir, "roads.v2");
    const auto other = own_files(dir + "/roads");
    const std::set<std::string> names = list_dir(dir);
    {
        Layer layer(ZEBShapeLayer::open(path.c_str()));
        ASSERT_TRUE(layer);
        EXPECT_STREQ(layer->GetCaption(), "roads.v2");
        ASSERT_TRUE(layer->begin_edit());
        EXPECT_TRUE(pl::is_regular_file(dir + "/roads.v2~.shp"));
        EXPECT_TRUE(layer->delete_feature(0));
        ASSERT_TRUE(layer->save_ids());
        // The block ends with the session saved but not stopped, so the next layer has to find the
        // copies and the map under the full dotted name.
        EXPECT_TRUE(pl::is_regular_file(dir + "/roads.v2.ids"));
    }
    {
        Layer layer(ZEBShapeLayer::open(path.c_str()));
        EXPECT_EQ(layer->GetGeometryCount(), 2);
        ASSERT_TRUE(layer->begin_edit());
        ASSERT_TRUE(layer->stop_edit(true));
    }
    expect_features(path, {kStart[1], kStart[2]});
    EXPECT_EQ(own_files(dir + "/roads"), other);
    // Both data sets keep exactly their starting file names, so neither name's working files are
    // left over.
    EXPECT_EQ(list_dir(dir), names);
    expect_features(dir + "/roads.shp", kStart);
}

// Limits the size of files this process writes while it lives; writes beyond fail.
struct FileSizeLimit {
    rlimit saved{};
    void (*old_handler)(int);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignoring the
    // signal first makes the write return an error instead, so it must be in place before the
    // limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) : old_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lower = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Undoes the steps in reverse order: the limit is lifted before the signal gets its old
    // handler back, so no write can meet the low limit with the default action in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST(ShapeLayerEdit, FailedSaveLeavesTheOwnFiles) {
    // Files of another data set whose names the save might have chosen stay untouched.
    const std::vector<std::string> others = {"f~new.shp", "f~new.shx", "f~new.dbf", "f~new1.shp"};
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "f");
    for (const std::string& o : others) write_all(dir + "/" + o, {'k', 'e', 'e', 'p'});
    const auto before = own_files(dir + "/f");
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer->begin_edit());
    EXPECT_TRUE(layer->delete_feature(1));
    // Taken inside the session, so the working copies belong to the expected listing. A failed
    // save must keep them, as they hold the only copy of the edit.
    const std::set<std::string> names = list_dir(dir);
    {
        // The compacted main file (100 + 2 records of 88 bytes) cannot be written.
        FileSizeLimit limit(150);
        EXPECT_FALSE(layer->save_edit());
        EXPECT_FALSE(layer->stop_edit(true));
    }
    // The failed stop has not ended the session. The edit is still there, and the same call
    // succeeds below once the limit is lifted.
    EXPECT_TRUE(layer->is_edit());
    EXPECT_EQ(own_files(dir + "/f"), before);
    EXPECT_EQ(list_dir(dir), names) << "nothing left behind";
    EXPECT_EQ(layer->GetGeometryCount(), 2);
    ASSERT_TRUE(layer->stop_edit(true));
    expect_features(path, {kStart[0], kStart[2]});
    for (const std::string& o : others) EXPECT_EQ(read_all(dir + "/" + o), (std::vector<unsigned char>{'k', 'e', 'e', 'p'})) << o;
}

TEST(ShapeLayerEdit, EditsWaitWhileADrawingRuns) {
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "w");
    Layer layer(ZEBShapeLayer::open(path.c_str()));
    ASSERT_TRUE(layer->begin_edit());
    Blob g({{0, 0}, {1, 1}});
    Row r(layer.get(), "w", 1);
    g_drawBusy.store(true);
    // launch::async forces a separate thread. A deferred call would not run until get(), and
    // wait_for would then report deferred instead of timeout.
    auto edit = std::async(std::launch::async, [&] { return layer->add_feature(g.get(), r.row); });
    // While the drawing runs the edit cannot finish.
    EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(350)), std::future_status::timeout);
    // The added feature must not be visible yet, because the edit has to wait before it changes
    // anything that the drawing may be reading.
    EXPECT_EQ(layer->GetGeometryCount(), 3);
    g_drawBusy.store(false);
    // The minute is only an upper bound for a slow machine; wait_for returns as soon as the edit
    // finishes.
    ASSERT_EQ(edit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(edit.get(), 3);
    // The edit marks itself busy while it runs and must clear the flag afterwards, or later
    // drawings would stop early.
    EXPECT_FALSE(g_editBusy.load());
    ASSERT_TRUE(layer->stop_edit(false));
}

}  // namespace

// Replacing a file by renaming over its path would turn a link into a plain file and leave the
// target unedited. The layouts check that the save works on the targets, including a table kept in
// another folder or on another file system.
TEST(ShapeLayerEdit, SaveThroughLinksEditsTheLinkedFiles) {
    // Oracle: OGR reads the edit from the link targets; lstat shows the links stayed links.
    struct Layout {
        const char* name;
        bool link_shp_shx;    // shp and shx linked (relative links into data/)
        const char* dbf_dir;  // folder of the linked table: under the test folder, or absolute
    };
    const Layout layouts[] = {
        {"every file linked, one folder", true, "data"},
        {"only the table linked, elsewhere", false, "tables"},
        {"table on another file system", false, "/dev/shm"},
    };
    for (const Layout& c : layouts) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir();
        std::string dbf_dir = dir + "/" + c.dbf_dir;
        if (c.dbf_dir[0] == '/') {
            struct stat here {}, there {};
            std::string tmpl = std::string(c.dbf_dir) + "/quendel_test_XXXXXX";
            // A rename cannot cross file systems, so this layout means something only if the
            // device numbers differ. The tests run left to right, so mkdtemp creates its folder
            // only after that is known. It fills in the XXXXXX in place, and tmpl then holds the
            // real path.
            if (::stat(c.dbf_dir, &there) != 0 || ::stat(dir.c_str(), &here) != 0 || here.st_dev == there.st_dev ||
                ::mkdtemp(tmpl.data()) == nullptr) {
                std::printf("  (skipped: %s is not a second writable file system)\n", c.dbf_dir);
                continue;
            }
            dbf_dir = tmpl;
        }
        ASSERT_EQ(::mkdir((dir + "/data").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/view").c_str(), 0755), 0);
        make_fixture(dir + "/data", "t");
        const std::string view = dir + "/view/v";
        for (const char* ext : {".shp", ".shx"}) {
            if (c.link_shp_shx)
                ASSERT_EQ(::symlink((std::string("../data/t") + ext).c_str(), (view + ext).c_str()), 0);
            else
                std::filesystem::rename(dir + "/data/t" + ext, view + ext);
        }
        const std::string dbf_target = dbf_dir + "/t.dbf";
        if (std::string(c.dbf_dir) != "data") {
            if (c.dbf_dir[0] != '/') {
                ASSERT_EQ(::mkdir(dbf_dir.c_str(), 0755), 0);
            }
            // Copied and then removed instead of renamed, because the target folder may be on
            // another file system.
            std::filesystem::copy_file(dir + "/data/t.dbf", dbf_target);
            std::filesystem::remove(dir + "/data/t.dbf");
        }
        ASSERT_EQ(::symlink(dbf_target.c_str(), (view + ".dbf").c_str()), 0);
        ASSERT_EQ(::chmod(dbf_target.c_str(), 0640), 0);
        const auto names_data = list_dir(dir + "/data");
        {
            Layer layer(ZEBShapeLayer::open((view + ".shp").c_str()));
            ASSERT_TRUE(layer);
            ASSERT_TRUE(layer->begin_edit());
            EXPECT_TRUE(layer->delete_feature(0));
            ASSERT_TRUE(layer->stop_edit(true));
        }
        for (const char* ext : {".shp", ".shx", ".dbf"}) {
            struct stat st {};
            // lstat describes the link itself. stat would follow it and could not tell a link from
            // a plain file.
            ASSERT_EQ(::lstat((view + ext).c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), c.link_shp_shx || std::string(ext) == ".dbf") << ext;
        }
        expect_features(view + ".shp", {kStart[1], kStart[2]});
        // The table the link names holds the edit: two rows.
        EXPECT_EQ(zeb::get_u32le(read_all(dbf_target).data() + 4), 2u);
        if (c.link_shp_shx) expect_features(dir + "/data/t.shp", {kStart[1], kStart[2]});
        // The listings cover the link folder and the target folders, since temporary files could
        // be left in either.
        EXPECT_EQ(list_dir(dir + "/data"), names_data);
        EXPECT_EQ(list_dir(dir + "/view"), (std::set<std::string>{"v.shp", "v.shx", "v.dbf"}));
        if (std::string(c.dbf_dir) != "data") {
            EXPECT_EQ(list_dir(dbf_dir), (std::set<std::string>{"t.dbf"}));
        }
        struct stat mode {};
        ASSERT_EQ(::stat(dbf_target.c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 07777, 0640u) << "the replaced table keeps its permissions";
        // This folder lies outside the test's own folder, so it is removed here.
        if (c.dbf_dir[0] == '/') std::filesystem::remove_all(dbf_dir);
    }
}

namespace {

// Fails the rename numbered fail_at (1-based) and, when fail_after, every later one.
int g_renames = 0;
// 0 means that no rename fails: the counter is raised before the comparison, so it is already 1 at
// the first call.
int g_fail_at = 0;
bool g_fail_after = false;
bool scripted_rename(const std::string& from, const std::string& to) {
    // Renames that put old files back are counted too. With g_fail_after off they pass, since only
    // one number fails; with it on, the way back is blocked as well.
    ++g_renames;
    if (g_renames == g_fail_at || (g_fail_after && g_renames > g_fail_at)) return false;
    return pl::rename_file(from, to);
}

// The content of one file of the set: 'o' old or 'n' new, then the extension.
std::vector<unsigned char> bytes(char age, const std::string& ext) {
    // Gives each file its own content, for example "o.shp" or "n.dbf", so a file can be recognized
    // later whatever its name is.
    const std::string text = age + ext;
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

TEST(ShapeLayerEdit, FileSetIsReplacedWholeOrNotAtAll) {
    // Oracle: the folder's contents read back byte by byte after each scripted failure.
    const std::vector<std::string> exts = {".shp", ".shx", ".dbf"};
    struct Case {
        int fail_at;        // 0: no failure
        bool fail_after;    // the renames back fail too
    };
    std::vector<Case> cases = {{0, false}};
    // Two renames per file (old aside, new in), for each of the three files.
    for (int n = 1; n <= 6; ++n) cases.push_back({n, false});
    for (int n = 1; n <= 6; ++n) cases.push_back({n, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fail at " << c.fail_at << (c.fail_after ? " and after" : ""));
        const std::string dir = make_temp_dir();
        std::vector<zeb::FileReplacement> set;
        for (const std::string& ext : exts) {
            write_all(dir + "/own" + ext, bytes('o', ext));
            write_all(dir + "/own~new" + ext, bytes('n', ext));
            set.push_back({dir + "/own~new" + ext, dir + "/own" + ext});
        }
        // The script's state is global, so the counter has to start again for each case or fail_at
        // would refer to the wrong rename.
        g_renames = 0;
        g_fail_at = c.fail_at;
        g_fail_after = c.fail_after;
        EXPECT_EQ(zeb::replace_files(set, &scripted_rename), c.fail_at == 0);
        // After a blocked way back the old files may have any name. Collecting the contents lets
        // the last branch look for them without knowing how the set-aside files are called.
        std::multiset<std::vector<unsigned char>> contents;
        for (const std::string& name : list_dir(dir)) contents.insert(read_all(dir + "/" + name));
        if (c.fail_at == 0) {
            EXPECT_EQ(list_dir(dir), (std::set<std::string>{"own.shp", "own.shx", "own.dbf"}));
            for (const std::string& ext : exts) EXPECT_EQ(read_all(dir + "/own" + ext), bytes('n', ext));
        } else if (!c.fail_after) {
            // A failure that could be undone must leave just the three own names: the old files
            // are back, and neither the new files nor the set-aside ones remain.
            EXPECT_EQ(list_dir(dir), (std::set<std::string>{"own.shp", "own.shx", "own.dbf"}));
            for (const std::string& ext : exts) EXPECT_EQ(read_all(dir + "/own" + ext), bytes('o', ext));
        } else {
            // Nothing could be renamed back: every old file is still somewhere in the folder.
            for (const std::string& ext : exts) EXPECT_EQ(contents.count(bytes('o', ext)), 1u) << ext;
        }
    }
}

TEST(ShapeLayerEdit, CompactedCopyOntoItsOwnFilesIsRefused) {
    // Oracle: OGR reads the untouched source after each refused copy.
    const std::string dir = make_temp_dir();
    const std::string path = make_fixture(dir, "o");
    // Three ways for another name to reach the same data: symbolic links for the main and index
    // files, and a hard link for the table. A comparison of path strings would notice none of
    // them.
    ASSERT_EQ(::symlink("o.shp", (dir + "/l.shp").c_str()), 0);
    ASSERT_EQ(::symlink("o.shx", (dir + "/l.shx").c_str()), 0);
    ASSERT_EQ(::link((dir + "/o.dbf").c_str(), (dir + "/h.dbf").c_str()), 0);
    const auto before = own_files(dir + "/o");
    std::unique_ptr<ZEBShpFile, ZEBObjectReleaser> shp(ZEBShpFile::open(path.c_str()));
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> dbf(ZEBDbfFile::open(path.c_str()));
    ASSERT_TRUE(shp && dbf);
    // The ids choose both the features and their order, so a copy holds the third feature first
    // and then the first.
    int ids[] = {2, 0};
    for (const std::string& target : {path, dir + "/l.shp", dir + "/o.shx"}) {
        SCOPED_TRACE(target);
        // Writing to the source's own files would overwrite the records still to be read, so the
        // call must fail before it touches the target. The last target names the index file, which
        // the copy would also write.
        EXPECT_FALSE(shp->CopyTo_2(target.c_str(), ids, 2, 0, ZEBEnvlopeD(0, 0, 3, 9)));
    }
    for (const std::string& target : {path, dir + "/h.dbf"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(dbf->CopyTo(target.c_str(), ids, 2));
    }
    EXPECT_EQ(own_files(dir + "/o"), before);
    expect_features(path, kStart);
    // Another path still gets the compacted copy.
    ASSERT_TRUE(shp->CopyTo_2((dir + "/c.shp").c_str(), ids, 2, 0, ZEBEnvlopeD(0, 0, 3, 9)));
    ASSERT_TRUE(dbf->CopyTo((dir + "/c.shp").c_str(), ids, 2));
    expect_features(dir + "/c.shp", {kStart[2], kStart[0]});
}

TEST(ShapeLayerEdit, NamesInAnyEncodingOpenAndSave) {
    // Oracle: OGR creates the shapefile under the raw byte name and reads the saved edit.
    const std::string dir = make_temp_dir();
    // The first two names are not valid UTF-8. A conversion through one fixed encoding anywhere
    // along the path would fail or change the name.
    const char* stems[] = {"caf\xe9", "\xb5\xd8\xcd\xbc", "\xe5\x9c\xb0\xe5\x9b\xbe"};  // Latin-1, GBK, UTF-8
    for (const char* stem : stems) {
        SCOPED_TRACE(testing::PrintToString(std::string(stem)));
        const std::string path = make_fixture(dir, stem);
        {
            Layer layer(ZEBShapeLayer::open(path.c_str()));
            ASSERT_TRUE(layer);
            // The caption must be the same bytes as the file stem, with no replacement characters.
            EXPECT_STREQ(layer->GetCaption(), stem);
            EXPECT_EQ(layer->GetGeometryCount(), 3);
            ASSERT_TRUE(layer->begin_edit());
            EXPECT_TRUE(layer->delete_feature(2));
            ASSERT_TRUE(layer->stop_edit(true));
        }
        expect_features(path, {kStart[0], kStart[1]});
    }
    const std::set<std::string> names = list_dir(dir);
    // Three stems with a .shp, .shx and .dbf each make nine files. A tenth would be a leftover of
    // a session, and fewer would mean that a file was lost.
    EXPECT_EQ(names.size(), 9u);
}
