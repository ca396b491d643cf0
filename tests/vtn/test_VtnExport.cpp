// VTN sets exported back to shapefiles, checked by OGR against the source shapefile: count,
// type, fields, cells, vertices, per-record boxes (a spatial filter finds each feature) and Z.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "base_lib/ZEBEndian.h"
#include "layers/ZEBDbfFile.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

Dataset ogr_open(const std::string& path) {
    GDALAllRegister();
    // Cells are compared as stored bytes; the code page test below reads them recoded.
    CPLSetConfigOption("SHAPE_ENCODING", "");
    return Dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

bool export_set(const std::string& gsf, const std::string& shp, std::vector<double>* fractions = nullptr) {
    std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> layer(ZEBVtnLayer::open(gsf.c_str(), false));
    if (!layer) return false;
    ZEBVtnConvertEngine engine;
    auto record = [](double f, const char*, void* arg) -> int {
        static_cast<std::vector<double>*>(arg)->push_back(f);
        return 0;
    };
    return engine.export_shapefile(layer.get(), shp.c_str(), fractions ? +record : nullptr, fractions);
}

// A shapefile made by OGR from WKT features with one string and one real field.
std::string make_source(const std::string& dir, const std::string& name, OGRwkbGeometryType type,
                        const std::vector<std::string>& wkts) {
    GDALAllRegister();
    const std::string path = dir + "/" + name + ".shp";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    Dataset ds(drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer(name.c_str(), nullptr, type, nullptr);
    OGRFieldDefn label("LABEL", OFTString);
    label.SetWidth(12);
    layer->CreateField(&label);
    OGRFieldDefn value("VALUE", OFTReal);
    value.SetWidth(12);
    value.SetPrecision(3);
    layer->CreateField(&value);
    for (std::size_t i = 0; i < wkts.size(); ++i) {
        OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
        f->SetField(0, ("f" + std::to_string(i)).c_str());
        f->SetField(1, 1.5 * double(i));
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkts[i].c_str(), nullptr, &g);
        f->SetGeometryDirectly(g);
        layer->CreateFeature(f);
        OGRFeature::DestroyFeature(f);
    }
    return path;
}

// Compares the exported shapefile with its source through OGR, feature by feature.
void expect_same_features(const std::string& source, const std::string& exported) {
    Dataset a = ogr_open(source), b = ogr_open(exported);
    ASSERT_TRUE(a && b);
    OGRLayer* la = a->GetLayer(0);
    OGRLayer* lb = b->GetLayer(0);
    ASSERT_EQ(lb->GetFeatureCount(), la->GetFeatureCount());
    EXPECT_EQ(wkbFlatten(lb->GetGeomType()), wkbFlatten(la->GetGeomType()));
    OGRFeatureDefn* da = la->GetLayerDefn();
    OGRFeatureDefn* db = lb->GetLayerDefn();
    ASSERT_EQ(db->GetFieldCount(), da->GetFieldCount());
    for (int f = 0; f < da->GetFieldCount(); ++f) {
        EXPECT_STREQ(db->GetFieldDefn(f)->GetNameRef(), da->GetFieldDefn(f)->GetNameRef());
        EXPECT_EQ(db->GetFieldDefn(f)->GetType(), da->GetFieldDefn(f)->GetType());
    }
    la->ResetReading();
    lb->ResetReading();
    for (GIntBig i = 0; i < la->GetFeatureCount(); ++i) {
        std::unique_ptr<OGRFeature> fa(la->GetNextFeature()), fb(lb->GetNextFeature());
        ASSERT_TRUE(fa && fb);
        SCOPED_TRACE("feature " + std::to_string(i));
        for (int f = 0; f < da->GetFieldCount(); ++f) EXPECT_STREQ(fb->GetFieldAsString(f), fa->GetFieldAsString(f));
        const OGRGeometry* ga = fa->GetGeometryRef();
        const OGRGeometry* gb = fb->GetGeometryRef();
        ASSERT_EQ(ga == nullptr, gb == nullptr);
        if (!ga) continue;
        // A source without Z comes back with Z 0: its xy are compared.
        std::unique_ptr<OGRGeometry> flat(gb->clone());
        if (!ga->Is3D()) flat->flattenTo2D();
        EXPECT_TRUE(flat->Equals(ga)) << flat->exportToWkt() << " vs " << ga->exportToWkt();
        // The record's box is real: a spatial filter on the feature's envelope finds it.
        OGREnvelope env;
        ga->getEnvelope(&env);
        lb->SetSpatialFilterRect(env.MinX, env.MinY, env.MaxX, env.MaxY);
        bool found = false;
        for (auto& hit : *lb) found = found || hit->GetFID() == fb->GetFID();
        lb->SetSpatialFilter(nullptr);
        EXPECT_TRUE(found);
        lb->SetNextByIndex(i + 1);
    }
}

class VtnExportTest : public testing::Test {
protected:
    void SetUp() override { dir_ = fresh_test_dir("vtnexport"); }
    std::string dir_;
};

TEST_F(VtnExportTest, SampleDataRoundTripsAtSeveralLevelCounts) {
    for (const char* name : {"naturalearth_lowres", "naturalearth_cities"}) {
        const std::string shp = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/" + name + ".shp";
        for (int levels : {1, 3, 6}) {
            SCOPED_TRACE(std::string(name) + " L=" + std::to_string(levels));
            const std::string stem = dir_ + "/" + name + std::to_string(levels);
            ASSERT_TRUE(write_vtn_set(shp, stem + ".gsf", levels));
            ASSERT_TRUE(export_set(stem + ".gsf", stem + "_back.shp"));
            expect_same_features(shp, stem + "_back.shp");
        }
    }
}

// The source's code page declaration travels with the set, so OGR reads the exported cells
// as the same text; a set without one leaves no stale declaration behind.
TEST_F(VtnExportTest, CodePageDeclarationTravelsWithTheSet) {
    const std::string shp = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_cities.shp";
    ASSERT_TRUE(write_vtn_set(shp, dir_ + "/cities.gsf", 2));
    ASSERT_TRUE(export_set(dir_ + "/cities.gsf", dir_ + "/cities_back.shp"));
    auto names = [](const std::string& path) {
        CPLSetConfigOption("SHAPE_ENCODING", nullptr);
        GDALAllRegister();
        Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        std::vector<std::string> out;
        if (!ds) return out;
        for (auto& f : *ds->GetLayer(0)) out.push_back(f->GetFieldAsString("name"));
        return out;
    };
    const auto source = names(shp);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(names(dir_ + "/cities_back.shp"), source);
    EXPECT_NE(std::find(source.begin(), source.end(), "Lom\xC3\xA9"), source.end());

    // A set and its export side by side share one stem, and so one declaration.
    ASSERT_TRUE(write_vtn_set(shp, dir_ + "/twin.gsf", 2));
    ASSERT_TRUE(export_set(dir_ + "/twin.gsf", dir_ + "/twin.shp"));
    EXPECT_EQ(names(dir_ + "/twin.shp"), source);

    const std::string plain = make_source(dir_, "plain", wkbPoint, {"POINT (1 1)"});
    std::remove((dir_ + "/plain.cpg").c_str());
    ASSERT_TRUE(write_vtn_set(plain, dir_ + "/plain.gsf", 1));
    EXPECT_TRUE(export_set(dir_ + "/plain.gsf", dir_ + "/cities_back.shp"));  // replaces the file above
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/cities_back.cpg"));
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A set's code page and projection live under names of its own: a set written beside a
// shapefile of the same stem leaves that shapefile's declarations alone, and an export writes
// the source's back (OGR reads the same projection).
TEST_F(VtnExportTest, SideFilesKeepTheirOwnNamesAndComeBack) {
    const std::string data = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_cities";
    std::filesystem::create_directories(dir_ + "/src");
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg", ".prj"})
        std::filesystem::copy_file(data + ext, dir_ + "/src/cities" + ext);
    // A shapefile of the same stem where the set goes, with declarations of its own.
    const std::string twin = make_source(dir_, "cities", wkbPoint, {"POINT (1 1)"});
    std::ofstream(dir_ + "/cities.cpg", std::ios::binary) << "UTF-8";
    std::ofstream(dir_ + "/cities.prj", std::ios::binary) << "LOCAL_CS[\"grid\"]";
    ASSERT_TRUE(write_vtn_set(dir_ + "/src/cities.shp", dir_ + "/cities.gsf", 2));
    EXPECT_EQ(file_bytes(dir_ + "/cities.cpg"), "UTF-8");
    EXPECT_EQ(file_bytes(dir_ + "/cities.prj"), "LOCAL_CS[\"grid\"]");
    EXPECT_EQ(file_bytes(dir_ + "/cities.vcp"), file_bytes(data + ".cpg"));
    EXPECT_EQ(file_bytes(dir_ + "/cities.vpj"), file_bytes(data + ".prj"));

    ASSERT_TRUE(export_set(dir_ + "/cities.gsf", dir_ + "/back.shp"));
    EXPECT_EQ(file_bytes(dir_ + "/back.cpg"), file_bytes(data + ".cpg"));
    Dataset source = ogr_open(data + ".shp"), back = ogr_open(dir_ + "/back.shp");
    ASSERT_TRUE(source && back);
    const OGRSpatialReference* want = source->GetLayer(0)->GetSpatialRef();
    const OGRSpatialReference* got = back->GetLayer(0)->GetSpatialRef();
    ASSERT_TRUE(want && got);
    EXPECT_TRUE(got->IsSame(want));

    // A source without declarations leaves none behind, neither beside the set nor the export.
    const std::string plain = make_source(dir_, "plain", wkbPoint, {"POINT (1 1)"});
    for (const char* ext : {".cpg", ".prj"}) std::remove((dir_ + "/plain" + ext).c_str());
    ASSERT_TRUE(write_vtn_set(plain, dir_ + "/cities.gsf", 1));  // replaces the set above
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/cities.vcp"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/cities.vpj"));
    ASSERT_TRUE(export_set(dir_ + "/cities.gsf", dir_ + "/back.shp"));  // replaces the export above
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/back.cpg"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/back.prj"));
}

// Without a .cpg, a reader takes the text's code page from the table header's language
// driver byte: the export keeps it, so OGR decodes the cells as it did the source's.
TEST_F(VtnExportTest, TableHeaderKeepsTheLanguageDriver) {
    for (unsigned char driver : {0x57, 0x26, 0x00}) {
        SCOPED_TRACE("driver " + std::to_string(driver));
        const std::string shp = make_source(dir_, "legacy", wkbPoint, {"POINT (1 1)", "POINT (2 2)"});
        std::remove((dir_ + "/legacy.cpg").c_str());
        {
            std::fstream dbf(dir_ + "/legacy.dbf", std::ios::binary | std::ios::in | std::ios::out);
            dbf.seekp(29);
            dbf.put(char(driver));
        }
        ASSERT_TRUE(write_vtn_set(shp, dir_ + "/legacy.gsf", 2));
        ASSERT_TRUE(export_set(dir_ + "/legacy.gsf", dir_ + "/legacy_back.shp"));
        EXPECT_EQ(file_bytes(dir_ + "/legacy_back.dbf")[29], char(driver));
        auto encoding = [](const std::string& path) {
            CPLSetConfigOption("SHAPE_ENCODING", nullptr);  // OGR's own choice of the code page
            Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
            const char* e = ds ? ds->GetLayer(0)->GetMetadataItem("SOURCE_ENCODING", "SHAPEFILE") : nullptr;
            return std::string(e ? e : "");
        };
        const std::string want = encoding(shp);
        EXPECT_EQ(encoding(dir_ + "/legacy_back.shp"), want);
        if (driver != 0) EXPECT_NE(want, "");
        expect_same_features(shp, dir_ + "/legacy_back.shp");
    }
}

// A table without fields (header, terminator, one deletion flag per row) is a valid table:
// the set reads back and exports, and OGR finds every feature.
TEST_F(VtnExportTest, TableWithoutFieldsRoundTrips) {
    const std::string shp = make_source(dir_, "bare", wkbPolygon,
                                        {"POLYGON ((0 0,0 10,10 10,10 0,0 0))", "POLYGON ((2 2,2 3,3 3,2 2))",
                                         "POLYGON ((-5 -5,-5 20,20 20,-5 -5))"});
    {
        std::string dbf = {3, 126, 1, 1, 3, 0, 0, 0, 33, 0, 1, 0};
        dbf.resize(32, '\0');
        dbf += "\r   \x1a";
        std::ofstream(dir_ + "/bare.dbf", std::ios::binary | std::ios::trunc) << dbf;
    }
    ASSERT_TRUE(write_vtn_set(shp, dir_ + "/bare.gsf", 3));
    {
        std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> set(ZEBVtnLayer::open((dir_ + "/bare.gsf").c_str(), false));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->get_field_count(), 0u);
        ASSERT_EQ(set->GetGeometryCount(), 3);
        for (unsigned i = 0; i < 3; ++i) {
            std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(set->get_datarow(i));
            EXPECT_TRUE(row) << i;
        }
    }
    ASSERT_TRUE(export_set(dir_ + "/bare.gsf", dir_ + "/bare_back.shp"));
    Dataset ds = ogr_open(dir_ + "/bare_back.shp");
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->GetLayer(0)->GetLayerDefn()->GetFieldCount(), 0);
    expect_same_features(shp, dir_ + "/bare_back.shp");

    // Without features as well.
    const std::string none = make_source(dir_, "none", wkbLineString, {});
    {
        std::string dbf = {3, 126, 1, 1, 0, 0, 0, 0, 33, 0, 1, 0};
        dbf.resize(32, '\0');
        dbf += "\r\x1a";
        std::ofstream(dir_ + "/none.dbf", std::ios::binary | std::ios::trunc) << dbf;
    }
    ASSERT_TRUE(write_vtn_set(none, dir_ + "/none.gsf", 2));
    ASSERT_TRUE(export_set(dir_ + "/none.gsf", dir_ + "/none_back.shp"));
    Dataset empty = ogr_open(dir_ + "/none_back.shp");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetLayer(0)->GetLayerDefn()->GetFieldCount(), 0);
    EXPECT_EQ(empty->GetLayer(0)->GetFeatureCount(), 0);
}

TEST_F(VtnExportTest, GeneratedLayersOfEachKindRoundTrip) {
    struct Case {
        const char* name;
        OGRwkbGeometryType type;
        std::vector<std::string> wkts;
    } cases[] = {
        {"pts", wkbPoint, {"POINT (1 2)", "POINT (-50.5 30.25)", "POINT (179 -89)"}},
        {"lines", wkbLineString, {"LINESTRING (0 0,10 10,20 0)", "LINESTRING (-5 -5,5 5)",
                                  "MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 2))"}},
        {"polys", wkbPolygon, {"POLYGON ((0 0,0 10,10 10,10 0,0 0))",
                               "POLYGON ((20 20,20 40,40 40,40 20,20 20),(25 25,30 25,30 30,25 30,25 25))",
                               "MULTIPOLYGON (((50 50,50 60,60 60,60 50,50 50)),((70 70,70 80,80 80,70 70)))"}},
    };
    for (const auto& c : cases) {
        const std::string shp = make_source(dir_, c.name, c.type, c.wkts);
        for (int levels : {1, 3, 6}) {
            SCOPED_TRACE(std::string(c.name) + " L=" + std::to_string(levels));
            const std::string stem = dir_ + "/" + c.name + std::to_string(levels);
            ASSERT_TRUE(write_vtn_set(shp, stem + ".gsf", levels));
            ASSERT_TRUE(export_set(stem + ".gsf", stem + "_back.shp"));
            expect_same_features(shp, stem + "_back.shp");
        }
    }
}

// Record by record in the exported main file: a null shape where the source had no geometry,
// and otherwise the source's box and Z range (OGR's 3D envelope) with measures in range.
TEST_F(VtnExportTest, RecordsCarryTheirBoxZRangeAndMeasures) {
    const std::vector<std::string> wkts = {"LINESTRING Z (0 0 1,1 1 2,2 0 3)", "",
                                           "MULTILINESTRING Z ((5 5 -4,6 6 1),(7 7 2,8 8 9))"};
    const std::string shp = make_source(dir_, "zlines", wkbLineString25D, wkts);
    ASSERT_TRUE(write_vtn_set(shp, dir_ + "/zlines.gsf", 3));
    ASSERT_TRUE(export_set(dir_ + "/zlines.gsf", dir_ + "/zlines_back.shp"));
    expect_same_features(shp, dir_ + "/zlines_back.shp");

    std::ifstream in(dir_ + "/zlines_back.shp", std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 100;
    for (size_t i = 0; i < wkts.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_LE(at + 12, b.size());
        const size_t content = size_t(zeb::get_u32be(b.data() + at + 4)) * 2;
        ASSERT_LE(at + 8 + content, b.size());
        const unsigned char* r = b.data() + at + 8;
        at += 8 + content;
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(wkts[i].c_str(), nullptr, &g);
        std::unique_ptr<OGRGeometry> source(g);
        if (!source) {
            EXPECT_EQ(zeb::get_i32le(r), 0);
            EXPECT_EQ(content, 4u);
            continue;
        }
        ASSERT_EQ(zeb::get_i32le(r), 13);
        OGREnvelope3D env;
        source->getEnvelope(&env);
        const double box[6] = {env.MinX, env.MinY, env.MaxX, env.MaxY, env.MinZ, env.MaxZ};
        const size_t parts = zeb::get_u32le(r + 36), points = zeb::get_u32le(r + 40);
        const size_t z_at = 44 + 4 * parts + 16 * points, m_at = z_at + 16 + 8 * points;
        ASSERT_EQ(content, m_at + 16 + 8 * points);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(zeb::get_f64le(r + 4 + 8 * k), box[k]) << "box " << k;
        EXPECT_EQ(zeb::get_f64le(r + z_at), box[4]);
        EXPECT_EQ(zeb::get_f64le(r + z_at + 8), box[5]);
        const double mmin = zeb::get_f64le(r + m_at), mmax = zeb::get_f64le(r + m_at + 8);
        for (size_t k = 0; k < points; ++k) {
            const double m = zeb::get_f64le(r + m_at + 16 + 8 * k);
            EXPECT_TRUE(m < -1e38 || (m >= mmin && m <= mmax)) << "m " << k << " = " << m;
        }
    }
    EXPECT_EQ(at, b.size());
}

TEST_F(VtnExportTest, ProgressTableAndDateAndFailures) {
    const std::string shp = make_source(dir_, "three", wkbPoint, {"POINT (0 0)", "POINT (1 1)", "POINT (2 2)"});
    ASSERT_TRUE(write_vtn_set(shp, dir_ + "/three.gsf", 2));
    std::vector<double> fractions;
    ASSERT_TRUE(export_set(dir_ + "/three.gsf", dir_ + "/back.shp", &fractions));
    const std::vector<double> expected = {0.0, 0.33, 0.66, 1.0};
    ASSERT_EQ(fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(fractions[i], expected[i], 1e-12);

    // The table keeps the set's field descriptors and is dated 1901-01-01.
    std::unique_ptr<ZEBDbfFile, ZEBObjectReleaser> table(ZEBDbfFile::open((dir_ + "/back.shp").c_str(), false));
    ASSERT_TRUE(table);
    std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> set(ZEBVtnLayer::open((dir_ + "/three.gsf").c_str(), false));
    ASSERT_TRUE(set && set->get_table());
    for (unsigned f = 0; f < set->get_field_count(); ++f) {
        EXPECT_STREQ(table->get_field_name(f), set->get_table()->get_field_name(f));
        EXPECT_EQ(table->get_field_length(f), set->get_table()->get_field_length(f));
    }
    std::ifstream in(dir_ + "/back.dbf", std::ios::binary);
    const std::vector<unsigned char> dbf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(dbf.size(), 4u);
    EXPECT_EQ(dbf[1], 1);
    EXPECT_EQ(dbf[2], 1);
    EXPECT_EQ(dbf[3], 1);

    // A set without features gives a header and an empty table, and only the final report.
    const std::string empty = make_source(dir_, "empty", wkbLineString, {});
    ASSERT_TRUE(write_vtn_set(empty, dir_ + "/empty.gsf", 2));
    fractions.clear();
    ASSERT_TRUE(export_set(dir_ + "/empty.gsf", dir_ + "/empty_back.shp", &fractions));
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    Dataset ds = ogr_open(dir_ + "/empty_back.shp");
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 0);

    // A target that cannot be created fails, and says so.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    EXPECT_FALSE(export_set(dir_ + "/three.gsf", dir_ + "/no/such/folder/x.shp"));
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("cannot create"), std::string::npos) << CPLGetLastErrorMsg();
    CPLPopErrorHandler();
}

}  // namespace
