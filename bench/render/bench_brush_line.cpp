// Stroke effects on a 1024 x 768 frame: a brush line of smooth points along a spiral and a
// straight stroke across all its loops, added and painted; the same triangles tested pair by pair without the box index (the
// plain all-against-all scan), timed on the smaller sizes; an alpha line of the same points
// filled and painted, against GDAL's rasteriser burning the same segment quadrilaterals
// (GDALRasterizeGeometries on a MEM dataset). Prints times, the growth from the smallest to
// the largest size and the ratios.
//
//   bench_brush_line [points ...]   (default 1000 3000 10000)
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base_lib/ZEBGeometryFunc.h"
#include "base_lib/ZEBMalloc.h"
#include "base_lib/ZEBOverlapPolygon.h"
#include "display/render/AlphaLineWork.h"
#include "display/render/BrushLineWork.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A spiral out from the frame's centre, loops 20 units apart and points 1.5 units apart along
// it, so that the work grows with the points and does not retrace itself.
std::vector<_ZEB_POINT_D> spiral(int n) {
    std::vector<_ZEB_POINT_D> pts;
    double theta = 0;
    for (int i = 0; i < n; ++i) {
        const double r = 30 + 20 * theta / (2 * M_PI);
        pts.push_back({512 + r * std::cos(theta), 384 + r * std::sin(theta)});
        theta += 1.5 / r;
    }
    return pts;
}

// The plain scan: every triangle against every earlier one.
int all_pairs(const std::vector<BrushTriangle>& tris) {
    int found = 0;
    std::vector<BrushTriangle> stored;
    for (BrushTriangle t : tris) {
        for (BrushTriangle& s : stored) {
            int count = 0, status = 0;
            if (_ZEB_POINT_D* o = OverlapPolygon(t.data(), 3, s.data(), 3, &count, &status)) {
                ZEBFree(o);
                ++found;
            } else if (status != 0) {
                ++found;
            }
        }
        stored.push_back(t);
    }
    return found;
}

double gdal_quads(const AlphaLineWork* a, const AlphaLineView& v) {
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kWidth, kHeight, 1, GDT_Int32, nullptr);
    double gt[6] = {0, 1, 0, 0, 0, -1};
    GDALSetGeoTransform(ds, gt);
    std::vector<OGRGeometryH> geoms;
    for (int k = 1; k < a->point_count(); ++k) {
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        const _ZEB_POINT_D* q[5] = {&a->lefts[k - 1], &a->rights[k - 1], &a->rights[k], &a->lefts[k], &a->lefts[k - 1]};
        for (const _ZEB_POINT_D* p : q) {
            const POINT px = v.pixel(*p);
            OGR_G_AddPoint_2D(ring, px.x, -px.y);
        }
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        OGR_G_AddGeometryDirectly(poly, ring);
        geoms.push_back(poly);
    }
    std::vector<double> burn(geoms.size(), 1);
    int band = 1;
    const double t0 = now();
    GDALRasterizeGeometries(ds, 1, &band, static_cast<int>(geoms.size()), geoms.data(), nullptr, nullptr,
                            burn.data(), nullptr, nullptr, nullptr);
    const double t = now() - t0;
    for (OGRGeometryH g : geoms) OGR_G_DestroyGeometry(g);
    GDALClose(ds);
    return t;
}

struct Row {
    int n;
    double add, paint, plain, alpha, gdal;
};

}  // namespace

int main(int argc, char** argv) {
    GDALAllRegister();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 3000, 10000};

    auto* view = new CDisplayCondition;
    view->set_frame(kWidth, kHeight);
    view->set_scale(1);
    view->set_center(_ZEB_POINT_D(kWidth / 2.0, kHeight / 2.0));
    CGisMap* map = new CGisMap(L"bench", view);
    CDrawWork work;
    work.BeginWork(map);
    if (!work.DrawMap()) {
        std::fprintf(stderr, "bench_brush_line: the frame cannot be drawn\n");
        return 1;
    }
    std::vector<Row> rows;
    for (int n : sizes) {
        const std::vector<_ZEB_POINT_D> pts = spiral(n);
        Row r{n, 0, 0, -1, 0, 0};
        work.CreateBrushLineWork(0xFF0000, 0x00FF00, 12);
        BrushLine* line = work.CreateBrushLine();
        double t0 = now();
        for (int i = 0; i < n; ++i)
            work.BrushLineAddSmoothPoint(line, pts[i].x, pts[i].y, GetLineAngle(pts[i ? i - 1 : 0], pts[i ? i : 1]));
        BrushLine* across = work.CreateBrushLine();
        for (double x = 100; x <= 924; x += 2) work.BrushLineAddSmoothPoint(across, x, 384, 0);
        r.add = now() - t0;
        t0 = now();
        work.PaintBrushLineWork(work.GetBrushLineWork());
        r.paint = now() - t0;
        if (n <= 3000) {
            t0 = now();
            std::vector<BrushTriangle> tris = line->triangles;
            tris.insert(tris.end(), across->triangles.begin(), across->triangles.end());
            all_pairs(tris);
            r.plain = now() - t0;
        }
        std::printf("brush n=%d: %d positions, %zu triangles, %d overlaps\n", n, line->point_count(),
                    line->triangles.size(), work.GetBrushLineWorkOverCount());

        AlphaLineWork* a = work.CreateAlphaLineWork(0xFF0000, 0x00FF00, 12);
        t0 = now();
        for (const auto& p : pts) work.AlphaLineWorkAddPoint(a, p.x, p.y);
        pl::Canvas target(kWidth, kHeight);
        work.PaintAlphaLine(&target, a);
        r.alpha = now() - t0;
        r.gdal = gdal_quads(a, a->filledView);
        work.DeleteAlphaLineWork(a);
        rows.push_back(r);
    }
    std::printf("%8s %12s %10s %14s %8s %12s %12s %7s\n", "points", "brush add s", "paint s", "plain scan s",
                "ratio", "alpha s", "GDAL s", "ratio");
    for (const Row& r : rows) {
        std::printf("%8d %12.4f %10.4f ", r.n, r.add, r.paint);
        if (r.plain >= 0)
            std::printf("%14.4f %8.2f ", r.plain, r.plain / r.add);
        else
            std::printf("%14s %8s ", "-", "-");
        std::printf("%12.4f %12.4f %7.2f\n", r.alpha, r.gdal, r.alpha / r.gdal);
    }
    if (rows.size() > 1)
        std::printf("growth %d -> %d points: brush add x%.1f, alpha x%.1f\n", rows.front().n, rows.back().n,
                    rows.back().add / rows.front().add, rows.back().alpha / rows.front().alpha);
    work.EndWork();
    ZEBReleaseObject(map);
    return 0;
}
