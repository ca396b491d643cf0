#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBMemoryPool.h"
#include "raster/ZEBRasterLayer.h"

typedef void* GDALDatasetH;

// Raster layer over raster files read through the GIS library (GeoTIFF, Erdas Imagine and PNG
// drivers), drawn side by side in the order they were added. Each draw reads the visible
// window of each file resampled to the target size (the library's overviews serve zoomed-out
// views) and copies it onto the canvas.
class ZEB_API ZEBGDALLayer : public ZEBGenericMP<ZEBGDALLayer, 10>, public ZEBRasterLayer {
public:
    ZEBGDALLayer() = default;
    ~ZEBGDALLayer() override;
    ZEBGDALLayer(const ZEBGDALLayer&) = delete;
    ZEBGDALLayer& operator=(const ZEBGDALLayer&) = delete;

    // Null when the file does not open with the allowed raster drivers. Name and caption: the path.
    static ZEBGDALLayer* open(const char* path);
    // Opens one more file read-only; false (nothing appended) when it does not open or has no
    // usable size.
    bool Add(const char* path, double minScale, double maxScale);
    bool Ini(const char* name, const char* caption);

    int GetRasterLayerType() override { return RASTER_LAYER_GDAL; }
    // Union of the files' extents; the default (not valid) envelope without files.
    ZEBEnvlopeD get_envlope() override;
    // One file's extent; the default envelope out of range.
    ZEBEnvlopeD get_envlope(int i);
    // minx, miny, maxx, maxy of the union; (0, 0, -1, -1) without files.
    void GetBound(double* out);
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override;

    // Per-file getters answer null or 0 out of range; the setters ignore it.
    int GetTifCount() const { return int(files.size()); }
    GDALDatasetH GetTif(int i) const;
    int GetWidth(int i) const;
    int GetHeight(int i) const;
    double GetMinX(int i) const;
    double GetMaxX(int i) const;
    double GetMinY(int i) const;
    double GetMaxY(int i) const;
    double GetMinScale(int i) const;
    double GetMaxScale(int i) const;
    void SetMinScale(int i, double v);
    void SetMaxScale(int i, double v);
    using ZEBLayer::GetMaxScale;
    using ZEBLayer::GetMinScale;
    using ZEBLayer::SetMaxScale;
    using ZEBLayer::SetMinScale;

private:
    struct File {
        GDALDatasetH dataset = nullptr;
        double min_scale = 0, max_scale = 0;
        std::string path;
        int width = 0, height = 0;
        double minx = 0, maxx = 0, miny = 0, maxy = 0;
    };
    bool in_range(int i) const { return i >= 0 && size_t(i) < files.size(); }
    void draw_file(const File& f, pl::Canvas* dc, const ZEBEnvlopeD& view_env, double scale);

    std::vector<File> files;
};
