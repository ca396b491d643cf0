// Benchmark of VTN drawing: a generated polygon layer (13 million vertices by default) is
// written as a shapefile through GDAL and as a VTN set of 9 levels, then both are drawn by
// the renderer at a zoomed-out view of the whole layer and at a view of one deepest block.
// Prints our figure, the shapefile layer's and the ratio of each view from one run.
// Usage: bench_vtn_draw [work folder] [million vertices] [levels]
// The inputs stay in the work folder and are reused by the next run with the same figures.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/Canvas.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kRingPoints = 500;
constexpr double kSpan = 1e6;

// Star-shaped polygons of 500 vertices on a square grid over (0,0)-(kSpan,kSpan).
bool make_source(const std::string& path, long vertices) {
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRLayer* layer = ds->CreateLayer("stars", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn f("ID", OFTInteger);
    if (layer->CreateField(&f) != OGRERR_NONE) return false;
    const long count = std::max(1L, vertices / kRingPoints);
    const int side = int(std::ceil(std::sqrt(double(count))));
    const double cell = kSpan / side;
    for (long k = 0; k < count; ++k) {
        const double cx = (double(k % side) + 0.5) * cell, cy = (double(k / side) + 0.5) * cell;
        OGRLinearRing ring;
        for (int i = 0; i < kRingPoints; ++i) {
            const double a = -2 * M_PI * i / kRingPoints, r = 0.4 * cell * (1 + 0.2 * std::sin(7 * a + double(k)));
            ring.addPoint(cx + r * std::cos(a), cy + r * std::sin(a));
        }
        ring.closeRings();
        OGRPolygon poly;
        poly.addRing(&ring);
        OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
        feat->SetField("ID", int(k));
        feat->SetGeometry(&poly);
        const bool ok = layer->CreateFeature(feat) == OGRERR_NONE;
        OGRFeature::DestroyFeature(feat);
        if (!ok) return false;
    }
    GDALClose(ds);
    return true;
}

void style(ZEBFeatureLayer* l) {
    auto* r = new CSimpleRender;
    r->SetStyle(new CStyle(1, 0x404040, 0xC0E0E0, new CPointStyle));
    l->SetRender(r);
}

// Best of a few frames of one layer at one view, in milliseconds.
double frame_ms(ZEBFeatureLayer* l, CDrawWork& work, pl::Canvas& canvas, CDisplayCondition* view, int runs) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        canvas.fill(pl::Color(0xFFFFFF));
        const auto t0 = Clock::now();
        l->do_draw(&work, &canvas, view);
        best = std::min(best, seconds_since(t0) * 1000);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const double millions = argc > 2 ? std::atof(argv[2]) : 13.0;
    const int levels = argc > 3 ? std::atoi(argv[3]) : 9;
    GDALAllRegister();
    const std::string shp = dir + "/bench_draw.shp", gsf = dir + "/bench_draw.gsf";

    // The inputs of an earlier run with the same figures are drawn again without rewriting.
    const std::string stamp = dir + "/bench_draw.done";
    const std::string stampText = std::to_string(millions) + " " + std::to_string(levels) + "\n";
    bool cached = false;
    if (FILE* f = std::fopen(stamp.c_str(), "r")) {
        char line[64] = {};
        cached = std::fgets(line, sizeof line, f) != nullptr && stampText == line;
        std::fclose(f);
    }
    std::remove(stamp.c_str());
    auto t0 = Clock::now();
    if (cached) {
        std::printf("inputs of an earlier run reused from %s\n", dir.c_str());
    } else {
        if (!make_source(shp, long(millions * 1e6))) return 1;
        std::printf("source: %.1f M vertices written by GDAL in %.1f s\n", millions, seconds_since(t0));
    }
    t0 = Clock::now();
    if (!cached) {
        ZEBShapeLayer* source = ZEBShapeLayer::open(shp.c_str(), false);
        ZEBVtnConvertEngine engine;
        bool released = false;
        const std::wstring w(gsf.begin(), gsf.end());
        if (source == nullptr || !engine.import_feature_layer(source, w.c_str(), levels, nullptr, nullptr, &released))
            return 2;
        if (!released) ZEBReleaseObject(source);
    }
    if (!cached) std::printf("VTN set of %d levels written in %.1f s\n", levels, seconds_since(t0));
    if (FILE* f = std::fopen(stamp.c_str(), "w")) {
        std::fputs(stampText.c_str(), f);
        std::fclose(f);
    }

    ZEBShapeLayer* shape = ZEBShapeLayer::open(shp.c_str(), false);
    ZEBVtnLayer* vtn = ZEBVtnLayer::open(gsf.c_str());
    if (shape == nullptr || vtn == nullptr) return 3;
    style(shape);
    style(vtn);

    CGisMap* map = new CGisMap(L"bench", nullptr);
    CDisplayCondition* view = map->get_display_condition();
    view->set_frame(1024, 768);
    CDrawWork work;
    work.BeginWork(map);
    pl::Canvas canvas(1024, 768);

    const ZEBEnvlopeD extent = vtn->get_envlope();
    // One deepest block: the root halved levels - 1 times, near the middle of the layer.
    const double leafW = extent.get_width() / std::pow(2.0, levels - 1);
    const double leafH = extent.get_height() / std::pow(2.0, levels - 1);
    const double lx = extent.minx + std::floor((extent.get_width() / 2) / leafW) * leafW + leafW * 0.05;
    const double ly = extent.miny + std::floor((extent.get_height() / 2) / leafH) * leafH + leafH * 0.05;
    const ZEBEnvlopeD leaf(lx, ly, lx + leafW * 0.9, ly + leafH * 0.9);

    struct View {
        const char* name;
        ZEBEnvlopeD e;
    };
    for (const View& v : {View{"zoomed out (whole layer)", extent}, View{"one deepest block", leaf}}) {
        view->set_envlope(v.e);
        const double ours = frame_ms(vtn, work, canvas, view, 3);
        const double theirs = frame_ms(shape, work, canvas, view, 3);
        std::printf("%-26s VTN %9.2f ms   shapefile %9.2f ms   shapefile / VTN %.1f\n", v.name, ours, theirs,
                    theirs / ours);
    }
    work.EndWork();
    ZEBReleaseObject(vtn);
    ZEBReleaseObject(shape);
    ZEBReleaseObject(map);
    return 0;
}
