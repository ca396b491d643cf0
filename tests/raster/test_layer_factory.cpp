// The layer factories over a table of paths; fixtures written through GDAL (GeoTIFF, PNG,
// JPEG, shapefile, DXF) and by the library (GLX, VTN set, tile cache).
#include <gtest/gtest.h>

#include <gdal.h>
#include <ogr_api.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/TestFields.h"
#include "layers/ZEBFeatureLayer.h"
#include "raster/ZEBRasterGlx.h"
#include "raster/ZEBRasterLayer.h"
#include "raster_layer_util.h"
#include "raster_test_util.h"
#include "vtn/ZEBVtnLayer.h"

namespace fs = std::filesystem;
using namespace quendel_test;

namespace {

// Writes a shapefile with one point at (1, 2) and a text field NAME through GDAL's C interface.
// The result is false when the dataset cannot be created or the feature is refused. The test then
// copies the .shp, .shx and .dbf files one by one, so they must be complete on return.
bool write_points_shp(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("ESRI Shapefile"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds) return false;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "pts", nullptr, wkbPoint, nullptr);
    OGRFieldDefnH fd = OGR_Fld_Create("NAME", OFTString);
    OGR_L_CreateField(layer, fd, TRUE);
    OGR_Fld_Destroy(fd);
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(f, 0, "a");
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, 1, 2);
    // The feature takes ownership of g here, so destroying f frees both; a separate destroy of g
    // would free it twice.
    OGR_F_SetGeometryDirectly(f, g);
    const bool ok = OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
    OGR_F_Destroy(f);
    // Closing flushes the layer to disk, and it has to come after the feature is destroyed because
    // the feature uses the layer's definition.
    GDALClose(ds);
    return ok;
}

// Gives back the raw status of std::system, 0 on success. The command goes through a shell, which
// is why callers put paths in single quotes.
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

TEST(LayerFactory, EachPathOpensAsTheKindThatAcceptsIt) {
    const std::string d = make_temp_dir("layer_factory");
    const std::string tif = d + "/src.tif";
    ASSERT_TRUE(write_cell_tif(tif, 130, 70, 0, 70, 10));
    ASSERT_TRUE(write_points_shp(d + "/pts.shp"));
    for (const char* ext : {"shp", "shx", "dbf"}) {
        std::string up = ext;
        // toupper is defined for unsigned char values and EOF, hence the cast first.
        for (char& c : up) c = char(std::toupper((unsigned char)c));
        fs::copy_file(d + "/pts." + ext, d + "/UPPER." + up);
        // Leaving out the .dbf is what sends notable.shp to the OGR kind in the table below, while
        // UPPER has all three files and stays a shape layer.
        if (std::string(ext) != "dbf") fs::copy_file(d + "/pts." + ext, d + "/notable." + ext);
    }
    field_element f = test_field("NAME", 'C', 20);
    ASSERT_TRUE(ZEBVtnLayer::create_vtnfile((d + "/set.gsf").c_str(), 5, &f, 1, 126, 12, 26, true));
    ASSERT_EQ(sh("ogr2ogr -f DXF '" + d + "/draw.dxf' '" + d + "/pts.shp'"), 0);
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff((d + "/pyr.glx").c_str(), tif.c_str(), 64, 64, nullptr, nullptr, nullptr));
    fs::copy_file(d + "/pyr.glx", d + "/PYR2.GLX");
    fs::copy_file(d + "/pyr.glx", d + "/cut.Glx");
    // One byte less than the complete pyramid is already enough for a refusal, so the expected
    // result for this file is null.
    fs::resize_file(d + "/cut.Glx", fs::file_size(d + "/pyr.glx") - 1);
    // The same GeoTIFF under an extension that says nothing, so it has to be recognised by its
    // content.
    fs::copy_file(tif, d + "/tiff.dat");
    ASSERT_EQ(sh("gdal_translate -q -of PNG '" + tif + "' '" + d + "/img.png'"), 0);
    ASSERT_EQ(sh("gdal_translate -q -of JPEG '" + tif + "' '" + d + "/img.jpg'"), 0);
    ASSERT_EQ(sh("gdal_translate -q -of HFA '" + tif + "' '" + d + "/img.img'"), 0);
    std::ofstream(d + "/junk.tif") << "II*\0 not really a tiff";
    std::ofstream(d + "/text.abc") << "hello";
    // An empty tile folder will do: the cache is expected to open from its envelope and
    // configuration without a single tile.
    fs::create_directories(d + "/cache/_alllayers");
    std::ofstream(d + "/cache/Map.CDI") << "<EnvelopeN><XMin>0</XMin><YMin>0</YMin><XMax>9</XMax><YMax>9</YMax></EnvelopeN>";
    std::ofstream(d + "/cache/conf.xml")
        << "<CacheInfo><TileCacheInfo><TileOrigin><X>0</X><Y>9</Y></TileOrigin><TileCols>256</TileCols>"
           "<TileRows>256</TileRows><LODInfos><LODInfo><LevelID>0</LevelID><Resolution>1</Resolution></LODInfo>"
           "</LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>PNG</CacheTileFormat></TileImageInfo></CacheInfo>";
    fs::create_directories(d + "/empty.d");
    fs::create_directories(d + "/dir.glx");

    struct Case {
        const char* file;
        int type;  // 0: null
        int kind;  // GetFeatureLayerType or GetRasterLayerType
    };
    const Case cases[] = {
        {"pts.shp", LAYER_TYPE_FEATURE, FEATURE_LAYER_SHAPE},
        {"UPPER.SHP", LAYER_TYPE_FEATURE, FEATURE_LAYER_SHAPE},
        {"notable.shp", LAYER_TYPE_FEATURE, FEATURE_LAYER_OGR},  // no table: read by the vector drivers
        {"set.gsf", LAYER_TYPE_FEATURE, FEATURE_LAYER_VTN},
        {"draw.dxf", LAYER_TYPE_FEATURE, FEATURE_LAYER_OGR},
        {"pyr.glx", LAYER_TYPE_RASTER, RASTER_LAYER_GLX},
        {"PYR2.GLX", LAYER_TYPE_RASTER, RASTER_LAYER_GLX},
        {"cut.Glx", 0, 0},  // truncated
        {"dir.glx", 0, 0},
        {"src.tif", LAYER_TYPE_RASTER, RASTER_LAYER_GDAL},
        {"tiff.dat", LAYER_TYPE_RASTER, RASTER_LAYER_GDAL},
        {"img.png", LAYER_TYPE_RASTER, RASTER_LAYER_GDAL},
        {"img.img", LAYER_TYPE_RASTER, RASTER_LAYER_GDAL},
        {"img.jpg", 0, 0},  // not among the allowed raster drivers
        {"junk.tif", 0, 0},
        {"cache/Map.CDI", LAYER_TYPE_RASTER, RASTER_LAYER_CTF},
        {"text.abc", 0, 0},
        {"missing.shp", 0, 0},
        {"missing.tif", 0, 0},
        {"empty.d", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // The empty name stays an empty path; joined with d it would name the folder instead.
        const std::string path = *c.file ? d + "/" + c.file : "";
        LayerPtr layer(ZEBLayer::open(path.c_str()));
        // A null layer counts as type 0, so one comparison covers refusals and accepted files. It
        // must be an ASSERT, since the casts below depend on the type.
        ASSERT_EQ(layer ? int(layer->GetType()) : 0, c.type) << c.file;
        if (!layer) continue;
        if (c.type == LAYER_TYPE_FEATURE) {
            EXPECT_EQ(static_cast<ZEBFeatureLayer*>(layer.get())->GetFeatureLayerType(), c.kind) << c.file;
            LayerPtr again(ZEBFeatureLayer::open(path.c_str()));
            EXPECT_TRUE(again) << c.file;
        } else {
            auto* r = static_cast<ZEBRasterLayer*>(layer.get());
            EXPECT_EQ(r->GetRasterLayerType(), c.kind) << c.file;
            EXPECT_EQ(r->getProjection(), nullptr);
            EXPECT_TRUE(r->GetAngleLock());
            // The LayerPtr takes whatever comes back, so a layer opened here against expectation
            // is still released.
            EXPECT_FALSE(LayerPtr(ZEBFeatureLayer::open(path.c_str()))) << c.file;
            // The name reopens the same kind.
            LayerPtr again(ZEBRasterLayer::open(r->GetName()));
            ASSERT_TRUE(again) << c.file;
            EXPECT_EQ(static_cast<ZEBRasterLayer*>(again.get())->GetRasterLayerType(), c.kind);
        }
    }
    EXPECT_EQ(ZEBLayer::open(nullptr), nullptr);
}
