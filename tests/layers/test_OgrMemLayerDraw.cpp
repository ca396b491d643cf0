// Drawing of the in-memory layer and of the layer over the GIS library's vector drivers,
// observed through a recording renderer over features that GDAL holds or wrote; the filled
// pixels of a MapInfo file checked against gdal_rasterize of the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "display/render/ZEBBusyFlags.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "layers/CMemLayer.h"
#include "layers/ZEBOgrLayer.h"
#include "layers/ZEBShapeLayer.h"
#include "draw_test_util.h"
#include "layers_test_util.h"

namespace {

using layers_test::Feature;
using layers_test::line_wkt;
using Calls = std::vector<std::string>;
using LayerPtr = std::unique_ptr<ZEBFeatureLayer, ZEBObjectReleaser>;

// A layer over a dataset in GDAL's memory with one text field "name" and features of any kind.
LayerPtr ogr_memory_layer(const std::vector<Feature>& features) {
    layers_test::register_ogr();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("Memory");
    GDALDataset* ds = drv != nullptr ? drv->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
    if (ds == nullptr) return {};
    // The unknown type lets one layer mix points, lines, polygons and collections.
    OGRLayer* layer = ds->CreateLayer("t", nullptr, wkbUnknown, nullptr);
    OGRFieldDefn field("name", OFTString);
    if (layer == nullptr || layer->CreateField(&field) != OGRERR_NONE) {
        // No layer object holds the dataset yet, so it has to be closed here.
        GDALClose(ds);
        return {};
    }
    for (const Feature& f : features) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, f.name.c_str());
        OGRGeometry* g = nullptr;
        // An empty text leaves g null, which stores a feature that has a name but no geometry.
        if (!f.wkt.empty()) EXPECT_EQ(OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &g), OGRERR_NONE) << f.wkt;
        // The feature takes over the geometry, so g must not be freed here.
        feature.SetGeometryDirectly(g);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return LayerPtr(new ZEBOgrLayer(ds));
}

// An in-memory layer holding the features of a shapefile GDAL wrote, with their names.
LayerPtr mem_layer(const std::string& dir, OGRwkbGeometryType type, const std::vector<Feature>& features) {
    const std::string path = dir + "/mem.shp";
    layers_test::make_shp(path, type, features);
    std::unique_ptr<ZEBShapeLayer, ZEBObjectReleaser> shp(ZEBShapeLayer::open(path.c_str()));
    if (!shp) return {};
    static char name[] = "name";
    static char* names[] = {name};
    static char types[] = "C";
    int widths[] = {20}, decimals[] = {0};
    // The capacity of 16 bounds the number of features a case may have, and names longer than 20
    // bytes would be cut.
    auto* mem = new CMemLayer("mem", "mem", shp->get_layer_geometry_type(), names, types, widths, decimals, 1, 16);
    LayerPtr out(mem);
    // The name is looked up by record number, so the shapefile must hold one record per feature in
    // the given order. The index returned by add_feature is checked against the same number.
    for (int i = 0; i < shp->GetGeometryCount(); ++i) {
        std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> g(shp->get_geometry(unsigned(i)));
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(mem->new_row());
        row->set_cell_string(0, features[size_t(i)].name.c_str());
        EXPECT_EQ(mem->add_feature(g.get(), row.get()), i);
    }
    return out;
}

using LayerDraw = layers_test::DrawFixture;

// The expected renderer calls of two separate passes over one layer: drawn for the shapes,
// labelled for the texts.
struct Case {
    const char* name;
    std::vector<Feature> features;
    Calls drawn, labelled;
    int smallest = 0;  // smallest drawable size in pixels
};

TEST_F(LayerDraw, GisLibraryFeaturesReachTheRendererByTheirKind) {
    // A call names the shape and then its x coordinate for a point, or its point count for a line
    // or polygon; "rings 5 5" is one fill of two rings. Calls follow feature order. In the first
    // case the multipoint gives two points, since 700 is outside the view, but just one label. In
    // the case with a smallest size of 2, the half-unit polygon and line are dropped while their
    // larger siblings stay, because each member is measured alone.
    const std::vector<Case> cases = {
        {"points by the view; a feature without a geometry is passed over; only empty texts unlabelled",
         {{"POINT (10 10)", "A"}, {"", "none"}, {"POINT (30 30)", " "}, {"POINT (40 40)", ""},
          {"POINT (500 500)", "far"}, {"MULTIPOINT (20 20,60 60,700 700)", "M"}},
         {"point 10", "point 30", "point 40", "point 20", "point 60"},
         {"label A", "label  ", "label M"}},
        {"every line part is a line; 29999 points are drawn and labelled, 30000 neither",
         {{"LINESTRING (10 10,90 10)", "two"}, {line_wkt(29999, 50), "a"}, {line_wkt(30000, 60), "b"}},
         {"line 2", "line 29999"},
         {"label two", "label a"}},
        {"a polygon keeps its hole open",
         {{"POLYGON ((10 10,90 10,90 90,10 90,10 10),(30 30,30 70,70 70,70 30,30 30))", "donut"}},
         {"rings 5 5"},
         {"label donut"}},
        {"members of multi geometries are tested on their own",
         {{"MULTIPOLYGON (((10 10,10.5 10,10.5 10.5,10 10)),((40 40,60 40,60 60,40 40)))", "m"},
          {"MULTILINESTRING ((10 50,90 50),(500 500,600 600),(20 20,20.5 20.5))", "l"}},
         {"polygon 4", "line 2"},
         {"label m", "label l"},
         2},
        {"collections are drawn member by member, nested ones too, but not labelled",
         {{"GEOMETRYCOLLECTION (POINT (10 10),LINESTRING (10 20,50 30,90 20),"
           "GEOMETRYCOLLECTION (POLYGON ((40 40,60 40,60 60,40 40))))", "gc"}},
         {"point 10", "line 3", "polygon 4"},
         {}},
        {"empty and curved geometries draw nothing",
         {{"POINT EMPTY", "a"}, {"LINESTRING EMPTY", "b"}, {"POLYGON EMPTY", "c"}, {"GEOMETRYCOLLECTION EMPTY", "d"},
          {"MULTIPOLYGON EMPTY", "e"}, {"GEOMETRYCOLLECTION (POINT EMPTY,GEOMETRYCOLLECTION EMPTY)", "f"},
          {"CIRCULARSTRING (10 10,20 20,30 10)", "g"}, {"POINT (50 50)", "h"}},
         {"point 50"},
         {"label h"}},
        {"a layer without features draws nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, since the map is shared and the size of 2 would otherwise carry over
        // to the cases after it.
        map->get_display_condition()->set_smallest_pixel(c.smallest, c.smallest);
        LayerPtr l = ogr_memory_layer(c.features);
        ASSERT_TRUE(l);
        EXPECT_EQ(draw(l.get()), c.drawn);
        // The same layer is read a second time, so the label pass must start again at the first
        // feature rather than where drawing stopped.
        EXPECT_EQ(draw(l.get(), true), c.labelled);
    }
}

TEST_F(LayerDraw, GisLibraryLayerSelectsByPositionAndKeepsItsReading) {
    LayerPtr l = ogr_memory_layer({{"POINT (10 10)", "a"}, {"POINT (20 20)", "b"}, {"POINT (30 30)", "c"}});
    ASSERT_TRUE(l);
    // Ids are zero-based feature indexes: 1 selects the point at 20, the second one.
    int selected[] = {1};
    l->SetSelectedIds(selected, 1);
    // A read elsewhere in the layer does not move what the drawing reads, nor the other way.
    std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> last(l->get_geometry(2));
    ASSERT_TRUE(last);
    // Edits elsewhere never stop this layer's drawing.
    work.afterPoint = [] { g_editBusy.store(true); };
    EXPECT_EQ(draw(l.get()), (Calls{"point 10", "point 20 selected", "point 30"}));
    // The flag is global, so leaving it set would affect whatever runs next.
    g_editBusy.store(false);
    work.afterPoint = nullptr;
    std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> first(l->get_geometry(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_geometry_point_x(0), 10);
    // The geometry taken before the drawing still has its own coordinates after other features
    // have been read.
    EXPECT_EQ(last->get_geometry_point_x(0), 30);

    // The draw cache gets every visible feature in pixels.
    l->prepare_draw(&work, map->get_display_condition());
    ASSERT_NE(l->GetFeatureLayerDrawCache(), nullptr);
    EXPECT_EQ(l->GetFeatureLayerDrawCache()->GetCount(), 3);
}

TEST_F(LayerDraw, GisLibraryDebugLinesGoOnlyWhereTheSettingSays) {
    LayerPtr l = ogr_memory_layer({{"POINT (10 10)", "a"}, {"", "none"}});
    ASSERT_TRUE(l);
    const std::string log = dir + "/debug.txt";
    // A value inherited from the environment would send the lines to some other file and upset the
    // first check.
    unsetenv("QUENDEL_DEBUG_LOG");
    draw(l.get());
    EXPECT_FALSE(std::ifstream(log).good());
    setenv("QUENDEL_DEBUG_LOG", log.c_str(), 1);
    draw(l.get());
    // The second pass must append: two passes of four lines give eight, and a log reopened from
    // scratch would hold only four.
    draw(l.get());
    draw(l.get(), true);  // labels write nothing
    unsetenv("QUENDEL_DEBUG_LOG");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    // The second feature has no geometry, so its attempt is logged without an "ok" line. The
    // carriage returns stay because getline strips only the newline.
    const std::vector<std::string> once = {"featurecount = 2\r", "try read nfeature = 0\r", "read nfeature = 0 ok\r",
                                           "try read nfeature = 1\r"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(lines, twice);
}

TEST_F(LayerDraw, MemoryFeaturesReachTheRendererByTheirKind) {
    // A shapefile holds one kind of shape, so each case also names the type of the file it is
    // written to.
    struct MemCase {
        Case c;
        OGRwkbGeometryType type;
    };
    // Two results differ from the GDAL-backed layer. An empty name is labelled, because the
    // fixed-width cell reads back as one space. A multipolygon is one fill, "rings 4 4", because a
    // shapefile record keeps its rings together and not grouped by member.
    const std::vector<MemCase> cases = {
        {{"points; edits elsewhere do not stop the drawing; blank cells are labelled",
          {{"POINT (10 10)", "A"}, {"", "none"}, {"POINT (40 40)", ""}, {"POINT (500 500)", "far"}},
          {"point 10", "point 40"},
          {"label A", "label  "}},
         wkbPoint},
        {{"every line part is a line; 29999 points are drawn and labelled, 30000 neither",
          {{"LINESTRING (10 10,90 10)", "two"}, {line_wkt(29999, 50), "a"}, {line_wkt(30000, 60), "b"}},
          {"line 2", "line 29999"},
          {"label two", "label a"}},
         wkbLineString},
        {{"the rings of a polygon are one fill: holes stay open",
          {{"POLYGON ((10 10,90 10,90 90,10 90,10 10),(30 30,30 70,70 70,70 30,30 30))", "donut"},
           {"MULTIPOLYGON (((1 1,5 1,5 5,1 1)),((50 1,55 1,55 5,50 1)))", "two"}},
          {"rings 5 5", "rings 4 4"},
          {"label donut", "label two"}},
         wkbPolygon},
        {{"a layer without features draws nothing", {}, {}, {}}, wkbPolygon},
    };
    // Stays installed for all cases, so any pass that draws a point meets a raised flag before the
    // next one.
    work.afterPoint = [] { g_editBusy.store(true); };
    for (const MemCase& m : cases) {
        SCOPED_TRACE(m.c.name);
        LayerPtr l = mem_layer(dir, m.type, m.c.features);
        ASSERT_TRUE(l);
        EXPECT_EQ(draw(l.get()), m.c.drawn);
        // The drawing may have raised the flag, so it is lowered to let the label pass start from
        // the same state.
        g_editBusy.store(false);
        EXPECT_EQ(draw(l.get(), true), m.c.labelled);
        g_editBusy.store(false);
    }
    // The hook is removed once the cases are done, so later use of the work object doesn't raise
    // the flag again.
    work.afterPoint = nullptr;
}

TEST(OgrDrawOracle, MapInfoFillMatchesGdalRasterizeAwayFromEdges) {
    // Oracle: gdal_rasterize of the MapInfo file ogr2ogr wrote, at the same size and extent.
    const std::string dir = layers_test::make_temp_dir();
    const std::string tab = dir + "/world.tab";
    // The paths are quoted for the shell, and only the name attribute is carried over, as the fill
    // needs no others.
    const std::string cmd = "ogr2ogr -q -f 'MapInfo File' -select name '" + tab + "' '" + QUENDEL_SOURCE_DIR +
                            "/data/naturalearth/naturalearth_lowres.shp'";
    // A missing or failing ogr2ogr ends the test here, before the layer is opened on a file that
    // doesn't exist.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ZEBOgrLayer* layer = ZEBOgrLayer::open(tab.c_str());
    ASSERT_NE(layer, nullptr);
    // The whole world in degrees: 360 by 180 over 720 by 360 pixels makes each pixel half a degree
    // on both axes, so shapes aren't stretched.
    const double e[4] = {-180, -90, 180, 90};
    layers_test::expect_fill_like_rasterize(tab, layer, 720, 360, e, dir);
}

}  // namespace
