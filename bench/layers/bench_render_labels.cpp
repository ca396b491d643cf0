// Draws a 1024x768 frame with labels of the bundled countries and of a generated layer of
// 6,000 polygons (1.3M vertices), with this library and with Mapnik (bench_render_labels.py
// beside this file, run by /usr/bin/python3 with Debian's python3-mapnik), and prints the
// time per frame, the labels each placed and the ratios.
//
//   bench_render_labels [frames]
#include <gdal.h>
#include <ogr_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "layers/ZEBShapeLayer.h"

namespace {

// Times a repeated labelled redraw of one shapefile in two renderers and compares the results. The
// file to draw is either the bundled one or one that generate writes and closes before either side
// opens it. ours builds a map in this process and redraws it, while peer starts the script through
// a pipe and reads back two numbers. Both return a Figure, which report turns into ratios. The
// frame size here goes to both sides, so the two frames stay comparable.
constexpr int kWidth = 1024, kHeight = 768;

// Counts the features that got a label: a DrawLable call that placed something.
class CountingWork : public CDrawWork {
public:
    int labels = 0;
    void DrawLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text) override {
        // The count is compared before and after the call, so a feature that gets several labels
        // still adds one.
        const int before = GetPlacedLabelCount();
        CDrawWork::DrawLable(dc, layer, text);
        if (GetPlacedLabelCount() > before) ++labels;
    }
};

bool generate(const std::string& path, int polygons, int vertices) {
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("ESRI Shapefile"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (ds == nullptr) return false;
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "gen", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH name = OGR_Fld_Create("name", OFTString);
    OGR_Fld_SetWidth(name, 12);
    OGR_L_CreateField(layer, name, TRUE);
    OGR_Fld_Destroy(name);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    // Assumes polygons is a multiple of 100 and at least 100: 6000 gives 60 rows, so each cell is
    // 3.6 by 3 degrees.
    const int cols = 100, rows = polygons / cols;
    for (int k = 0; k < polygons; ++k) {
        // For k = 250 the column is 50 and the row 2, which puts the centre at (1.8, -82.5).
        const double cx = -180 + 3.6 * (k % cols + 0.5), cy = -90 + 180.0 / rows * (k / cols + 0.5);
        OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
        for (int i = 0; i < vertices; ++i) {
            // The radius runs from 0.98 to 1.4 degrees, less than half the 3 degree row height, so
            // neighbouring polygons never touch.
            const double a = 2 * M_PI * i / vertices, r = 1.4 * wobble(rng);
            OGR_G_AddPoint_2D(ring, cx + r * std::cos(a), cy + r * std::sin(a));
        }
        OGR_G_CloseRings(ring);
        OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
        // The polygon takes ownership of the ring here and the feature takes the polygon below, so
        // destroying the feature frees all three.
        OGR_G_AddGeometryDirectly(poly, ring);
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGR_F_SetFieldString(f, 0, ("P" + std::to_string(k)).c_str());
        OGR_F_SetGeometryDirectly(f, poly);
        OGR_L_CreateFeature(layer, f);
        OGR_F_Destroy(f);
    }
    // Closing writes out what is still buffered; the file must not be read before this.
    GDALClose(ds);
    return true;
}

// All zeros stands for a run that failed, and report checks for that before it divides.
struct Figure {
    double ms = 0;
    int labels = 0;
};

Figure ours(const std::string& shp, int frames) {
    Figure fig;
    ZEBShapeLayer* layer = ZEBShapeLayer::open(shp.c_str());
    if (layer == nullptr) return fig;
    // The match is exact and case-sensitive; with no such field the label index stays as the layer
    // set it.
    for (unsigned i = 0; i < layer->get_field_count(); ++i)
        if (std::string(layer->get_field_name(i)) == "name") layer->SetLabelIndex(static_cast<int>(i));
    layer->GetLabelCache()->allow_same = false;
    auto* render = new CSimpleRender;
    render->SetStyle(new CStyle(1, pl::rgb(0x8C, 0x8C, 0x8C), pl::rgb(0xF2, 0xEF, 0xE0), new CPointStyle));
    layer->SetRender(render);
    // Declared before the work object, which is given its raw pointer, so the map is destroyed
    // after it.
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"bench", nullptr));
    map->add_layer(layer);
    CDisplayCondition* v = map->get_display_condition();
    v->set_frame(kWidth, kHeight);
    // The same window is spelled out in the command that peer builds; change both together.
    v->set_envlope(ZEBEnvlopeD(-180, -90, 180, 90));
    CountingWork work;
    work.BeginWork(map.get());
    // Opening the layer and setting up the map stay outside the measured time.
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        // A fresh frame each time: the view is redrawn and the placed labels forgotten.
        v->set_dirty(true);
        work.ResetPixel();
        // Reset in each frame, so the reported count is that of the last frame and not a total.
        work.labels = 0;
        work.DrawMap();
    }
    fig.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    fig.labels = work.labels;
    work.EndWork();
    return fig;
}

Figure peer(const std::string& shp, int frames) {
    Figure fig;
    // The script is looked up beside the path the compiler was given for this source, so a
    // relative path ties the run to a matching working directory.
    const std::string here = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
    const std::string cmd = "/usr/bin/python3 '" + here + "/bench_render_labels.py' '" + shp + "' " +
                            std::to_string(kWidth) + " " + std::to_string(kHeight) + " -180 -90 180 90 name " +
                            std::to_string(frames);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return fig;
    // popen succeeds even if the shell cannot start Python, so a failed run shows up here as
    // missing numbers and becomes an all-zero Figure.
    if (std::fscanf(p, "%lf %d", &fig.ms, &fig.labels) != 2) fig = Figure{};
    pclose(p);
    return fig;
}

// A time ratio below 1 means this library was faster; a ratio whose divisor is 0 prints as 0.
void report(const char* name, const Figure& a, const Figure& b) {
    std::printf("%-28s quendel %8.2f ms/frame %5d labels | mapnik %8.2f ms/frame %5d labels | time %.2f, labels %.0f %%\n",
                name, a.ms, a.labels, b.ms, b.labels, b.ms > 0 ? a.ms / b.ms : 0.0,
                b.labels > 0 ? 100.0 * a.labels / b.labels : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number; the lower bound of 1 keeps the division by frames
    // valid.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string countries = std::string(QUENDEL_BENCH_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/quendel_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string generated = std::string(dir) + "/generated.shp";
    if (!generate(generated, 6000, 216)) return 1;
    report("countries (177, labels)", ours(countries, frames), peer(countries, frames));
    report("generated (6000, 1.3M v.)", ours(generated, frames), peer(generated, frames));
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}
