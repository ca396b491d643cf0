// GDAL's rasteriser as the pixel oracle: the pixels whose centres a geometry covers, burnt by
// GDALRasterizeGeometries into a byte grid of a MEM dataset.
#pragma once

#include <gdal.h>
#include <gdal_alg.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quendel_test {

// Burns g (value 1) into a w x h grid with geotransform gt; the grid, row by row.
inline std::vector<uint8_t> gdal_burn_geometry(OGRGeometryH g, int w, int h, const double gt[6]) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, 1, GDT_Byte, nullptr);
    double transform[6] = {gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]};
    GDALSetGeoTransform(ds, transform);
    int band = 1;
    double burn = 1;
    EXPECT_EQ(GDALRasterizeGeometries(ds, 1, &band, 1, &g, nullptr, nullptr, &burn, nullptr, nullptr, nullptr),
              CE_None);
    std::vector<uint8_t> buf(size_t(w) * size_t(h));
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, buf.data(), w, h, GDT_Byte, 0, 0), CE_None);
    GDALClose(ds);
    return buf;
}

// The same for a geometry given as WKT (destroyed after the burn).
inline std::vector<uint8_t> gdal_burn_wkt(std::string wkt, int w, int h, const double gt[6]) {
    OGRGeometryH g = nullptr;
    char* text = wkt.data();
    EXPECT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &g), OGRERR_NONE) << wkt;
    std::vector<uint8_t> buf = gdal_burn_geometry(g, w, h, gt);
    OGR_G_DestroyGeometry(g);
    return buf;
}

}  // namespace quendel_test
