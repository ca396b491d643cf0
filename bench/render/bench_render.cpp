// Draws a 1024 x 768 frame (fill and outline) of polygons through CDrawWork::DrawMap with a
// layer that feeds prepared parts, and rasterises the same geometries at the same size with
// GDAL's rasteriser (GDALRasterizeGeometries, polygons and then their rings, on a 3-band MEM
// dataset); prints both times, our vertices per second and the ratio.
//
//   bench_render [naturalearth_lowres.shp] [generated vertices] [repeats]
//
// Two scenes: the bundled world polygons (default data/naturalearth/naturalearth_lowres.shp
// in the source tree) and a generated layer of star-shaped polygons, 500 vertices each.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBFeatureLayer.h"

namespace {

using Ring = std::vector<_ZEB_POINT_D>;
constexpr int kWidth = 1024, kHeight = 768;
// The low byte is the first channel: in run kFill splits into 255, 192, 0 and kLine into 64, 64,
// 64. Both scenes and both rasterisers use these two colours.
constexpr uint32_t kFill = 0x00C0FF, kLine = 0x404040;

// A layer of rings in display coordinates; each draw culls by the ring's box and hands the
// visible ones over through the vertex buffer.
class RingLayer : public ZEBFeatureLayer {
public:
    // Only the pointer is kept, so the vector must outlive the layer and stay unchanged: boxes_[k]
    // belongs to rings[k] by position. A ring must have at least one vertex, because its box
    // starts from r[0].
    explicit RingLayer(const std::vector<Ring>* rings) : rings_(rings) {
        style_.SetFillColor(kFill);
        style_.SetLineColor(kLine);
        style_.SetLineWidth(1);
        for (const Ring& r : *rings) {
            ZEBEnvlopeD e(r[0].x, r[0].y, r[0].x, r[0].y);
            for (const auto& p : r) {
                e.minx = std::min(e.minx, p.x);
                e.maxx = std::max(e.maxx, p.x);
                e.miny = std::min(e.miny, p.y);
                e.maxy = std::max(e.maxy, p.y);
            }
            boxes_.push_back(e);
        }
    }
    // The count is set first, then the vertices, and DrawPolygon takes them from the work object,
    // so one ring is loaded and drawn before the next overwrites it. Rings are separate polygons
    // here; a hole is handed over like an outer ring.
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override {
        const ZEBEnvlopeD v = view->get_envlope();
        for (size_t k = 0; k < rings_->size(); ++k) {
            if (boxes_[k].is_disjoint(v)) continue;
            const Ring& r = (*rings_)[k];
            work->set_org_point_count(static_cast<unsigned>(r.size()));
            for (unsigned i = 0; i < r.size(); ++i) work->set_org_point(i, r[i].x, r[i].y);
            work->DrawPolygon(dc, &style_, false);
            drawn += r.size();
        }
    }
    // The layer reports no real extent, so run must set the view's envelope itself. The overrides
    // below are stubs that the base class requires.
    ZEBEnvlopeD get_envlope() override { return ZEBEnvlopeD(); }
    unsigned get_field_count() override { return 0; }
    char get_field_type(unsigned) override { return 0; }
    unsigned get_field_decimal(unsigned) override { return 0; }
    const char* get_field_name(unsigned) override { return nullptr; }
    ZEBDataRow* get_datarow(unsigned) override { return nullptr; }
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    int GetGeometryCount() override { return 0; }
    ZEBGeometry* get_geometry(unsigned) override { return nullptr; }
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }
    void GetBound(double*) override {}

    // Vertices of the rings that passed the box test, summed over successive draws until run sets
    // it back to 0.
    size_t drawn = 0;

private:
    const std::vector<Ring>* rings_;
    std::vector<ZEBEnvlopeD> boxes_;
    CStyle style_;
};

// Flattens the first layer into a plain list of rings, outer and inner alike. An empty result
// means that the file did not open or held no usable ring.
std::vector<Ring> read_world(const std::string& path) {
    std::vector<Ring> rings;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) return rings;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    OGRFeatureH f;
    auto add_polygon = [&](OGRGeometryH poly) {
        for (int r = 0; r < OGR_G_GetGeometryCount(poly); ++r) {
            OGRGeometryH ring = OGR_G_GetGeometryRef(poly, r);
            Ring pts;
            // A closed square comes as 5 points and is stored as 4; run adds the closing point
            // again for GDAL.
            for (int i = 0; i + 1 < OGR_G_GetPointCount(ring); ++i)  // without the repeated last point
                pts.push_back(_ZEB_POINT_D(OGR_G_GetX(ring, i), OGR_G_GetY(ring, i)));
            // do_draw loads a ring whole into the vertex buffer, hence the upper limit. A ring
            // dropped here is missing from both sides of the comparison, since run builds the GDAL
            // geometries from the same list.
            if (pts.size() >= 3 && pts.size() <= MAX_ORG_POINTS) rings.push_back(pts);
        }
    };
    while ((f = OGR_L_GetNextFeature(layer)) != nullptr) {
        // The geometry still belongs to the feature, so its points are copied out before the
        // feature is destroyed.
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        if (g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbPolygon) add_polygon(g);
        if (g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiPolygon)
            for (int k = 0; k < OGR_G_GetGeometryCount(g); ++k) add_polygon(OGR_G_GetGeometryRef(g, k));
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return rings;
}

// Wavy star-shaped outlines of 500 vertices, like coastlines or contours, scattered over
// [0, 1024] x [0, 768].
std::vector<Ring> generate(size_t vertices) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> cx(0, kWidth), cy(0, kHeight), rad(5, 40), phase(0, 2 * M_PI);
    std::uniform_int_distribution<int> waves(3, 12);
    std::vector<Ring> rings;
    for (size_t total = 0; total < vertices; total += 500) {
        Ring r;
        // The declarators are evaluated left to right, so the order of these draws is part of the
        // scene; reordering them changes the shapes.
        const double x = cx(rng), y = cy(rng), q = rad(rng), f = phase(rng);
        const int k = waves(rng);
        for (int i = 0; i < 500; ++i) {
            // The radius swings between 0.7 q and 1.3 q, so for q = 40 from 28 to 52. It stays
            // positive, so the outline does not cross itself, and the whole number of waves k
            // makes the end meet the start. Rings centred near the border reach outside the frame.
            const double a = 2 * M_PI * i / 500, d = q * (1 + 0.3 * std::sin(k * a + f));
            r.push_back(_ZEB_POINT_D(x + d * std::cos(a), y + d * std::sin(a)));
        }
        rings.push_back(r);
    }
    return rings;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of one frame in seconds, and the vertices handed over in that frame.
struct Figures {
    double ours = 0, peer = 0;
    size_t vertices = 0;
};

// Times our renderer first, then GDAL on the same rings, frame size and view. The minimum of the
// repeats is kept to shut out disturbance by other processes; repeats must be at least 1, or best
// keeps its starting value of 1e300.
Figures run(const std::vector<Ring>& rings, ZEBEnvlopeD extent, int repeats) {
    Figures fig;
    auto* view = new CDisplayCondition;
    view->set_frame(kWidth, kHeight);
    CGisMap map(L"bench", view);
    auto* layer = new RingLayer(&rings);
    map.add_layer(layer);
    view->set_envlope(extent);
    CDrawWork work;
    work.BeginWork(&map);
    work.DrawMap();  // buffers made once, as in an interactive session
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) {
        // Resetting per repeat leaves the count of a single frame after the loop. Marking the view
        // dirty also happens before the clock starts.
        layer->drawn = 0;
        view->set_dirty(true);
        const auto t0 = std::chrono::steady_clock::now();
        if (!work.DrawMap()) std::fprintf(stderr, "DrawMap failed\n");
        best = std::min(best, seconds_since(t0));
    }
    fig.ours = best;
    fig.vertices = layer->drawn;
    // Saved after the timed loop, so encoding the image does not count.
    work.SaveFrontPng("/tmp/quendel_bench_render.png");

    // The same geometries and frame through GDAL's rasteriser.
    const ZEBEnvlopeD e = view->get_envlope();
    std::vector<OGRGeometryH> polys, lines;
    for (const Ring& r : rings) {
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString);
        // Running to i == size with the modulo repeats the first vertex: 4 vertices give the
        // indices 0, 1, 2, 3, 0.
        for (size_t i = 0; i <= r.size(); ++i) {
            OGR_G_AddPoint_2D(ring, r[i % r.size()].x, r[i % r.size()].y);
            OGR_G_AddPoint_2D(line, r[i % r.size()].x, r[i % r.size()].y);
        }
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        // The polygon takes ownership of the ring, so only polys and lines are destroyed at the
        // end.
        OGR_G_AddGeometryDirectly(poly, ring);
        polys.push_back(poly);
        lines.push_back(line);
    }
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kWidth, kHeight, 3, GDT_Byte, nullptr);
    // North-up transform: column = (x - minx) / scale and row = (maxy - y) / scale, the negative
    // last term making rows run downwards.
    double gt[6] = {e.minx, view->get_scale(), 0, e.maxy, 0, -view->get_scale()};
    GDALSetGeoTransform(ds, gt);
    int bands[3] = {1, 2, 3};
    // GDAL expects one value per band for each geometry, so both lists hold 3 values per ring, in
    // the order of bands.
    std::vector<double> fill, line;
    for (size_t i = 0; i < rings.size(); ++i) {
        for (uint32_t c : {kFill}) fill.insert(fill.end(), {double(c & 0xFF), double((c >> 8) & 0xFF), double(c >> 16)});
        line.insert(line.end(), {double(kLine & 0xFF), double((kLine >> 8) & 0xFF), double(kLine >> 16)});
    }
    best = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        // Clearing to white is inside the timed part, and each repeat starts from the same raster.
        for (int b = 1; b <= 3; ++b) GDALFillRaster(GDALGetRasterBand(ds, b), 255, 0);
        // All fills are burnt before the first outline, whereas do_draw proceeds ring by ring.
        GDALRasterizeGeometries(ds, 3, bands, static_cast<int>(polys.size()), polys.data(), nullptr, nullptr,
                                fill.data(), nullptr, nullptr, nullptr);
        GDALRasterizeGeometries(ds, 3, bands, static_cast<int>(lines.size()), lines.data(), nullptr, nullptr,
                                line.data(), nullptr, nullptr, nullptr);
        best = std::min(best, seconds_since(t0));
    }
    fig.peer = best;
    GDALClose(ds);
    for (auto g : polys) OGR_G_DestroyGeometry(g);
    for (auto g : lines) OGR_G_DestroyGeometry(g);
    return fig;
}

// The ratio is GDAL's time over ours, so above 1 we are faster: 10 ms against 25 ms prints 2.50,
// and a million vertices in those 10 ms print 100.0 M vertices/s.
void report(const char* name, const Figures& f) {
    std::printf("%-22s ours %8.2f ms (%6.1f M vertices/s, %zu vertices)  gdal_rasterize %8.2f ms  ratio %.2f\n", name,
                f.ours * 1e3, f.vertices / f.ours / 1e6, f.vertices, f.peer * 1e3, f.peer / f.ours);
}

}  // namespace

// Arguments are positional, so setting the repeats means giving the path and the vertex count too.
int main(int argc, char** argv) {
    GDALAllRegister();
    const std::string world = argc > 1 ? argv[1] : std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
    const size_t generated = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    std::printf("frame %d x %d, fill and outline, best of %d; ratio = gdal_rasterize time / ours\n", kWidth, kHeight,
                repeats);
    const std::vector<Ring> rings = read_world(world);
    if (rings.empty()) {
        std::fprintf(stderr, "bench_render: cannot read %s\n", world.c_str());
        return 1;
    }
    report("naturalearth_lowres", run(rings, ZEBEnvlopeD(-180, -90, 180, 90), repeats));
    // The temporary list from generate lives until the whole report call ends, which covers the
    // pointer the layer holds inside run.
    report("generated polygons", run(generate(generated), ZEBEnvlopeD(0, 0, kWidth, kHeight), repeats));
    return 0;
}
