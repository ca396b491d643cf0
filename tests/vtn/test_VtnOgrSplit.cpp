// A GIS-library layer split by geometry kind into VTN sets. Oracle: GDAL's reading of the
// source, filtered by kind, against GDAL's reading of each set exported back to a shapefile
// (geometries compared by GEOS through OGR).
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "layers/ZEBOgrLayer.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnFormat.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

// Lets unique_ptr close a dataset with GDALClose. Features and layers obtained from the dataset
// must not be used after that.
struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;
using OgrLayerPtr = std::unique_ptr<ZEBOgrLayer, ZEBObjectReleaser>;
using VtnLayerPtr = std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser>;

// On failure the returned pointer is empty, so callers check it before use. Registering the
// drivers more than once does no harm.
Dataset open_vector(const std::string& path) {
    GDALAllRegister();
    return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

// Folds single and multi geometries into one kind: 1 for points, 3 for lines, 5 for polygons. The
// set's layer type is this number plus 10. A missing geometry or another type, multi-points
// included, gives 0, which matches none of the sets.
int kind_of(const OGRGeometry* g) {
    if (g == nullptr) return 0;
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint: return 1;
        case wkbLineString:
        case wkbMultiLineString: return 3;
        case wkbPolygon:
        case wkbMultiPolygon: return 5;
        default: return 0;
    }
}

// A MapInfo table of mixed kinds with long field names.
std::string make_mixed_source(const std::string& dir) {
    GDALAllRegister();
    const std::string path = dir + "/mixed.tab";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("MapInfo File");
    // The dataset is closed when this function returns, so the table is complete on disk before a
    // caller opens the path.
    Dataset ds(drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    // With an unknown geometry type the layer accepts points, lines and polygons side by side.
    OGRLayer* layer = ds->CreateLayer("mixed", nullptr, wkbUnknown, nullptr);
    // The two long names share their first ten characters, so cutting them to ten makes them
    // collide.
    OGRFieldDefn a("LONG_NAME_ONE", OFTString), b("LONG_NAME_TWO", OFTInteger), c("VALUE", OFTReal);
    c.SetWidth(12);
    c.SetPrecision(3);
    for (OGRFieldDefn* f : {&a, &b, &c}) EXPECT_EQ(layer->CreateField(f), OGRERR_NONE);
    const char* wkts[] = {
        "POINT (1 2)",
        "LINESTRING (0 0,10 10,20 0)",
        "POLYGON ((20 20,20 40,40 40,40 20,20 20),(25 25,30 25,30 30,25 30,25 25))",
        "POINT (-50.5 30.25)",
        "MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 2))",
        "MULTIPOLYGON (((50 50,50 60,60 60,60 50,50 50)),((70 70,70 80,80 80,70 70)))",
        "POINT (79 -9)",
    };
    int i = 0;
    for (const char* wkt : wkts) {
        OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
        f->SetField(0, ("feature " + std::to_string(i)).c_str());
        f->SetField(1, 100 + i);
        // Multiples of 1.25 up to 7.5 fit the field's three decimals exactly, so no rounding
        // enters the comparison.
        f->SetField(2, 1.25 * i);
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkt, nullptr, &g);
        f->SetGeometryDirectly(g);
        EXPECT_EQ(layer->CreateFeature(f), OGRERR_NONE);
        OGRFeature::DestroyFeature(f);
        ++i;
    }
    return path;
}

// Filters the source by kind, exports the set to a shapefile and compares the two feature by
// feature in order. It exports into dir under a name made from the kind, so a second call with the
// same kind writes to the same path.
void expect_set_reads_like_source(const std::string& source, const std::string& gsf, int kind,
                                  const std::string& dir) {
    SCOPED_TRACE(gsf);
    VtnLayerPtr set(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->get_layer_geometry_type(), kind + 10);

    Dataset src = open_vector(source);
    ASSERT_TRUE(src);
    OGRLayer* sl = src->GetLayer(0);
    std::vector<std::unique_ptr<OGRFeature>> expected;
    // The loop's feature lives only until the next step, so a copy is kept. The copies stay in
    // source order, which the comparison below relies on.
    for (auto& f : *sl)
        if (kind_of(f->GetGeometryRef()) == kind) expected.emplace_back(f->Clone());
    ASSERT_EQ(set->GetGeometryCount(), int(expected.size()));
    // For an empty set only the type and count are checked; the export and the side files are not.
    if (expected.empty()) return;

    const std::string shp = dir + "/back" + std::to_string(kind) + ".shp";
    ZEBVtnConvertEngine engine;
    ASSERT_TRUE(engine.export_shapefile(set.get(), shp.c_str(), nullptr, nullptr));
    // The set declares its UTF-8 text under its own side-file name, never as a shapefile's .cpg,
    // and the export hands the declaration on to the shapefile it writes.
    EXPECT_FALSE(std::filesystem::exists(gsf.substr(0, gsf.size() - 3) + "cpg"));
    // Dropping the last three characters keeps the dot, so out_point.gsf becomes out_point.vcp.
    EXPECT_TRUE(std::filesystem::exists(gsf.substr(0, gsf.size() - 3) + "vcp"));
    EXPECT_TRUE(std::filesystem::exists(shp.substr(0, shp.size() - 3) + "cpg"));
    Dataset back = open_vector(shp);
    ASSERT_TRUE(back);
    OGRLayer* bl = back->GetLayer(0);
    OGRFeatureDefn* sd = sl->GetLayerDefn();
    ASSERT_EQ(bl->GetLayerDefn()->GetFieldCount(), sd->GetFieldCount());
    std::size_t i = 0;
    for (auto& f : *bl) {
        // Stops before expected is indexed past its end if the export holds too many features. The
        // final count check catches too few.
        ASSERT_LT(i, expected.size());
        SCOPED_TRACE("feature " + std::to_string(i));
        // The feature owns its geometry, so a copy is flattened. This removes any z the export may
        // carry before the comparison with the source.
        std::unique_ptr<OGRGeometry> flat(f->GetGeometryRef()->clone());
        flat->flattenTo2D();
        EXPECT_TRUE(flat->Equals(expected[i]->GetGeometryRef()))
            << flat->exportToWkt() << " vs " << expected[i]->GetGeometryRef()->exportToWkt();
        for (int k = 0; k < sd->GetFieldCount(); ++k) {
            // Fields are matched by position, because the names were shortened on the way into the
            // set.
            if (sd->GetFieldDefn(k)->GetType() == OFTString)
                EXPECT_STREQ(f->GetFieldAsString(k), expected[i]->GetFieldAsString(k));
            else
                EXPECT_DOUBLE_EQ(f->GetFieldAsDouble(k), expected[i]->GetFieldAsDouble(k));
        }
        ++i;
    }
    EXPECT_EQ(i, expected.size());
}

// Each test gets its own directory through fresh_test_dir, and it is removed afterwards together
// with all sets and exports.
class VtnOgrSplitTest : public testing::Test {
protected:
    void SetUp() override { dir_ = fresh_test_dir("vtnsplit"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// Each kind of the source becomes its own set, whose features come back as the source's
// features of that kind, in order, with their cells; cut field names stay distinct.
TEST_F(VtnOgrSplitTest, MixedSourceGivesOneSetPerKind) {
    const std::string source = make_mixed_source(dir_);
    OgrLayerPtr layer(ZEBOgrLayer::open(source.c_str()));
    ASSERT_TRUE(layer);
    // Both rounds write to the same target, so the second also checks that importing over existing
    // sets works.
    for (int levels : {1, 3}) {
        SCOPED_TRACE("L=" + std::to_string(levels));
        ZEBVtnConvertEngine engine;
        // Starts as true so that the false expected below must come from the call. It means the
        // layer still belongs to this test, which uses it again in the next round.
        bool released = true;
        std::vector<double> fractions;
        // The lambda captures nothing, so it converts to a plain function pointer; the vector
        // reaches it through arg instead.
        auto record = [](double f, const char*, void* arg) -> int {
            static_cast<std::vector<double>*>(arg)->push_back(f);
            return 0;
        };
        const std::wstring target = zeb::widen((dir_ + "/out.gsf").c_str());
        ASSERT_TRUE(engine.import_feature_layer(layer.get(), target.c_str(), levels, record, &fractions, &released));
        EXPECT_FALSE(released);
        ASSERT_FALSE(fractions.empty());
        EXPECT_EQ(fractions.back(), 1.0);
        // The three sets share the run: a third each.
        EXPECT_TRUE(std::all_of(fractions.begin(), fractions.end(), [](double f) { return f >= 0 && f <= 1; }));
        // The second of the three sets covers the range from one third to two thirds, so at least
        // one report must fall in between.
        EXPECT_GE(std::count_if(fractions.begin(), fractions.end(), [](double f) { return f > 0.34 && f < 0.66; }), 1);
        // The target name serves only as a stem for the three suffixed sets and is not created
        // itself.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.gsf"));
        const struct {
            const char* suffix;
            int kind;
        } sets[] = {{"_point", 1}, {"_line", 3}, {"_polygon", 5}};
        for (const auto& s : sets) {
            const std::string gsf = dir_ + "/out" + s.suffix + ".gsf";
            expect_set_reads_like_source(source, gsf, s.kind, dir_);
            VtnLayerPtr set(ZEBVtnLayer::open(gsf.c_str()));
            ASSERT_TRUE(set);
            ASSERT_EQ(set->get_field_count(), 3u);
            EXPECT_STREQ(set->get_field_name(0), "LONG_NAME_");
            // Plain cutting would give LONG_NAME_ again, so the second name keeps eight characters
            // and gets _1, which is ten in all.
            EXPECT_STREQ(set->get_field_name(1), "LONG_NAM_1");
            EXPECT_STREQ(set->get_field_name(2), "VALUE");
        }
    }
}

// A kind without features gives an empty set of that kind; the layer is left to its caller;
// the refusals change nothing on disk.
TEST_F(VtnOgrSplitTest, EmptyKindsAndRefusals) {
    const std::string shp = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_cities.shp";
    const std::string dxf = dir_ + "/cities.dxf";
    // Needs the ogr2ogr program on the path; without it the test fails here.
    ASSERT_EQ(std::system(("ogr2ogr -q -f DXF '" + dxf + "' '" + shp + "' 2>/dev/null").c_str()), 0);
    OgrLayerPtr layer(ZEBOgrLayer::open(dxf.c_str()));
    ASSERT_TRUE(layer);
    ZEBVtnConvertEngine engine;
    const std::wstring target = zeb::widen((dir_ + "/cities.gsf").c_str());
    ASSERT_TRUE(engine.import_feature_layer(layer.get(), target.c_str(), 4, nullptr, nullptr));
    expect_set_reads_like_source(dxf, dir_ + "/cities_point.gsf", 1, dir_);
    for (const char* name : {"/cities_line.gsf", "/cities_polygon.gsf"}) {
        VtnLayerPtr set(ZEBVtnLayer::open((dir_ + name).c_str()));
        ASSERT_TRUE(set) << name;
        EXPECT_EQ(set->GetGeometryCount(), 0);
        EXPECT_EQ(set->get_layer_geometry_type(), std::string(name).find("line") != std::string::npos ? 13 : 15);
        // An empty set still carries the complete field list of the source.
        ASSERT_EQ(set->get_field_count(), layer->get_field_count());
        // The DXF field EntityHandle cut to ten characters.
        EXPECT_STREQ(set->get_field_name(4), "EntityHand");
    }
    // The import must leave the layer open and usable, as it is needed again for the cases below.
    EXPECT_GT(layer->GetGeometryCount(), 200);

    const std::wstring bad = zeb::widen((dir_ + "/refused.gsf").c_str());
    const std::wstring not_gsf = zeb::widen((dir_ + "/refused.shp").c_str());
    // Each case spoils one argument and keeps the others valid, so a refusal can only be due to
    // that one. Kind 8 is none of 1, 3 and 5.
    struct Case {
        const char* what;
        ZEBOgrLayer* layer;
        const wchar_t* path;
        int levels, kind;
    } cases[] = {
        {"no layer", nullptr, bad.c_str(), 3, 1},   {"no levels", layer.get(), bad.c_str(), 0, 1},
        {"no path", layer.get(), L"", 3, 1},        {"not a kind", layer.get(), bad.c_str(), 3, 8},
        {"not a set name", layer.get(), not_gsf.c_str(), 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(engine.import_ogr_layer(c.layer, c.path, c.levels, c.kind));
    }
    // A split that cannot write says so.
    const std::wstring nowhere = zeb::widen((dir_ + "/no/such/folder/x.gsf").c_str());
    EXPECT_FALSE(engine.import_feature_layer(layer.get(), nowhere.c_str(), 2, nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/refused.gsf"));
    // Checks the suffixed name too, since that is where a split would have put its points.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/refused_point.gsf"));
}

}  // namespace
