// VTN drawing observed through a recording renderer. Oracle: GEOS through OGR on the source
// shapefile, which GDAL wrote: what is drawn of each feature, cut to the view, covers exactly
// the feature cut to the view (a feature drawn twice doubles it, a missed piece leaves a gap).
#include <gtest/gtest.h>

#include <ogrsf_frmts.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "common/LabelOutlines.h"
#include "base_lib/ZEBEndian.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/render/ZEBDrawBuffers.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "platform/Canvas.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "vtn/ZEBVtnLayer.h"

namespace {

struct Drawn {
    int feature = -1;
    std::string call;  // point, line, polygon, cut, rings
    std::vector<_ZEB_POINT_D> pts;
    std::vector<unsigned> rings;
    ZEBEnvlopeD block;
};

// Records every drawing call with the feature its style belongs to; with draw set it also
// draws, so that the label computations find their pixels.
class RecordingWork : public CDrawWork {
public:
    std::map<const void*, int> owner;  // style, line style or point style -> feature
    std::vector<Drawn> drawn;
    bool draw = false;

    void take(const void* style, const char* call, ZEBEnvlopeD block = ZEBEnvlopeD()) {
        Drawn d;
        d.feature = owner.count(style) ? owner[style] : -1;
        d.call = call;
        d.block = block;
        for (unsigned i = 0; i < g_drawBuffers.orgPointCount; ++i)
            d.pts.emplace_back(g_drawBuffers.orgPoints[i].x, g_drawBuffers.orgPoints[i].y);
        drawn.push_back(d);
    }
    void DrawPoint(pl::Canvas* dc, CPointStyle* s, _ZEB_POINT_D p, bool sel) override {
        take(s, "point");
        drawn.back().pts = {p};
        if (draw) CDrawWork::DrawPoint(dc, s, p, sel);
    }
    void DrawLine(pl::Canvas* dc, CLineStyle* s, bool sel) override {
        take(s, "line");
        if (draw) CDrawWork::DrawLine(dc, s, sel);
    }
    void DrawPolygon(pl::Canvas* dc, CStyle* s, bool sel) override {
        take(s, "polygon");
        if (draw) CDrawWork::DrawPolygon(dc, s, sel);
    }
    void DrawCutPolygon(pl::Canvas* dc, CStyle* s, ZEBEnvlopeD block, ZEBFeatureLayer* l, bool sel) override {
        take(s, "cut", block);
        if (draw) CDrawWork::DrawCutPolygon(dc, s, block, l, sel);
    }
    void DrawPolygonRings(pl::Canvas* dc, CStyle* s, bool sel, const _ZEB_POINT_D* p, const unsigned* c,
                          unsigned n) override {
        take(s, "rings");
        Drawn& d = drawn.back();
        d.pts.clear();
        unsigned total = 0;
        for (unsigned k = 0; k < n; ++k) d.rings.push_back(c[k]), total += c[k];
        d.pts.assign(p, p + total);
        if (draw) CDrawWork::DrawPolygonRings(dc, s, sel, p, c, n);
    }
};

struct Source {
    std::string wkt;
    std::string name;
};

// Lines and polygons crossing the centre lines of a 3-level tree over (0,0)-(100,100), points
// on the centre lines and in the open, a polygon with a hole inside one leaf.
const std::vector<Source> kSources = {
    {"LINESTRING (0 0,100 100)", "diagonal"},
    {"LINESTRING (3 30,17 31,29 29,41 33,53 30,61 28,77 31,89 30,97 32)", "long"},
    {"LINESTRING (60 90,70 60,80 90,90 60)", "zigzag"},
    {"LINESTRING (10 10,10 40,40 40,40 10,10 10)", "closed"},
    {"POLYGON ((20 3,45 3,45 95,30 95,30 70,20 70,20 3))", "ell"},
    {"POLYGON ((5 5,95 5,95 20,5 20,5 5))", "band"},
    {"POLYGON ((55 55,70 55,70 70,55 70,55 55),(58 58,58 66,66 66,66 58,58 58))", "donut"},
    {"POINT (50 50)", "centre"},
    {"POINT (50 12)", "midline"},
    {"POINT (25 80)", "quarter"},
    {"POINT (62 40)", "open"},
    {"POINT (100 100)", "corner"},
};

std::unique_ptr<OGRGeometry> geometry_of(const std::string& wkt) {
    OGRGeometry* g = nullptr;
    OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &g);
    return std::unique_ptr<OGRGeometry>(g);
}

std::unique_ptr<OGRGeometry> box(const ZEBEnvlopeD& v) {
    char wkt[256];
    std::snprintf(wkt, sizeof wkt, "POLYGON ((%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g))", v.minx,
                  v.miny, v.maxx, v.miny, v.maxx, v.maxy, v.minx, v.maxy, v.minx, v.miny);
    return geometry_of(wkt);
}

// What a drawing call drew, as a geometry.
std::unique_ptr<OGRGeometry> geometry_of(const Drawn& d) {
    if (d.call == "point") return std::make_unique<OGRPoint>(d.pts[0].x, d.pts[0].y);
    if (d.call == "line") {
        auto l = std::make_unique<OGRLineString>();
        for (const auto& p : d.pts) l->addPoint(p.x, p.y);
        return l;
    }
    auto poly = std::make_unique<OGRPolygon>();
    std::vector<unsigned> rings = d.rings.empty() ? std::vector<unsigned>{unsigned(d.pts.size())} : d.rings;
    size_t at = 0;
    for (unsigned n : rings) {
        OGRLinearRing ring;
        for (unsigned k = 0; k < n; ++k) ring.addPoint(d.pts[at + k].x, d.pts[at + k].y);
        ring.closeRings();
        poly->addRing(&ring);
        at += n;
    }
    return poly;
}

double measure(const OGRGeometry* g) {
    if (g == nullptr || g->IsEmpty()) return 0;
    if (auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
        double s = 0;
        for (const OGRGeometry* part : c) s += measure(part);
        return s;
    }
    if (auto* s = dynamic_cast<const OGRSurface*>(g)) return s->get_Area();
    if (auto* c = dynamic_cast<const OGRCurve*>(g)) return c->get_Length();
    return 0;
}

// Length or area of g inside v.
double inside(const OGRGeometry& g, const ZEBEnvlopeD& v) {
    std::unique_ptr<OGRGeometry> b = box(v);
    std::unique_ptr<OGRGeometry> cut(g.Intersection(b.get()));
    return measure(cut.get());
}

struct VtnDraw : testing::Test {
    std::string dir = vtntest::fresh_test_dir("vtndraw");
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map{new CGisMap(L"t", nullptr)};
    RecordingWork work;
    pl::Canvas canvas{200, 200};
    std::vector<Source> sources;
    std::vector<std::unique_ptr<OGRGeometry>> truth;

    CDisplayCondition* view() { return map->get_display_condition(); }
    void SetUp() override {
        view()->set_frame(10000, 10000);
        work.BeginWork(map.get());
    }

    // Sources first .. last written by GDAL, then by our writer as a set; a style per feature.
    ZEBVtnLayer* written(const std::string& stem, OGRwkbGeometryType type, int first, int last, int levels) {
        return written(stem, type, std::vector<Source>(kSources.begin() + first, kSources.begin() + last + 1), levels);
    }
    ZEBVtnLayer* written(const std::string& stem, OGRwkbGeometryType type, std::vector<Source> from, int levels) {
        sources = std::move(from);
        GDALAllRegister();
        const std::string shp = dir + "/" + stem + ".shp", gsf = dir + "/" + stem + ".gsf";
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDataset* ds = drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        EXPECT_NE(ds, nullptr);
        OGRLayer* l = ds->CreateLayer("t", nullptr, type, nullptr);
        OGRFieldDefn field("name", OFTString);
        field.SetWidth(20);
        EXPECT_EQ(l->CreateField(&field), OGRERR_NONE);
        truth.clear();
        for (const Source& source : sources) {
            OGRFeature f(l->GetLayerDefn());
            f.SetField(0, source.name.c_str());
            truth.push_back(geometry_of(source.wkt));
            f.SetGeometry(truth.back().get());
            EXPECT_EQ(l->CreateFeature(&f), OGRERR_NONE);
        }
        GDALClose(ds);
        EXPECT_TRUE(vtntest::write_vtn_set(shp, gsf, levels));
        ZEBVtnLayer* layer = ZEBVtnLayer::open(gsf.c_str());
        EXPECT_NE(layer, nullptr);
        if (layer == nullptr) return nullptr;
        auto* group = new CGroupRender(0);
        for (size_t i = 0; i < sources.size(); ++i) {
            auto* s = new CStyle;
            s->SetLineStyle(new CLineStyle);
            s->SetPointStyle(new CPointStyle);
            const std::string& name = sources[i].name;
            group->Add(std::wstring(name.begin(), name.end()).c_str(), s);
            work.owner[s] = work.owner[s->GetLineStyle()] = work.owner[s->GetPointStyle()] = int(i);
        }
        layer->SetRender(group);
        return layer;
    }
    const std::vector<Drawn>& draw(ZEBVtnLayer* l, const ZEBEnvlopeD& v) {
        EXPECT_TRUE(view()->set_envlope(v));
        work.drawn.clear();
        l->do_draw(&work, &canvas, view());
        return work.drawn;
    }

    // Every feature that meets the view is drawn, nothing of it twice and nothing missing;
    // nothing is drawn whose box misses the view.
    void expect_drawn_once(ZEBVtnLayer* l, const ZEBEnvlopeD& asked) {
        draw(l, asked);
        const ZEBEnvlopeD v = view()->get_envlope();
        std::vector<double> covered(truth.size(), 0);
        std::vector<int> points(truth.size(), 0);
        for (const Drawn& d : work.drawn) {
            ASSERT_GE(d.feature, 0) << d.call;
            if (d.call == "point") ++points[size_t(d.feature)];
            else covered[size_t(d.feature)] += inside(*geometry_of(d), v);
        }
        for (size_t i = 0; i < truth.size(); ++i) {
            SCOPED_TRACE(sources[i].wkt);
            OGREnvelope e;
            truth[i]->getEnvelope(&e);
            const bool boxMeets = !(v.maxx < e.MinX || v.maxy < e.MinY || v.minx > e.MaxX || v.miny > e.MaxY);
            if (wkbFlatten(truth[i]->getGeometryType()) == wkbPoint) {
                EXPECT_EQ(points[i], boxMeets ? 1 : 0);
                continue;
            }
            const double want = inside(*truth[i], v);
            EXPECT_NEAR(covered[i], want, 1e-6 * (1 + want));
            if (!boxMeets) {
                EXPECT_EQ(covered[i], 0);
            }
        }
    }
};

CRender* simple(CStyle* s) {
    auto* r = new CSimpleRender;
    r->SetStyle(s);
    return r;
}

struct Held {
    ZEBVtnLayer* p;
    ~Held() { ZEBReleaseObject(p); }
};

TEST_F(VtnDraw, EveryFeatureInViewIsDrawnOnce) {
    struct Case {
        const char* name;
        ZEBEnvlopeD v;
    };
    const std::vector<Case> cases = {
        {"inside one leaf", ZEBEnvlopeD(56, 56, 69, 69)},
        {"whole layer", ZEBEnvlopeD(-10, -10, 110, 110)},
        {"straddling the root centre", ZEBEnvlopeD(40, 40, 60, 60)},
        {"touching block edges", ZEBEnvlopeD(50, 0, 75, 25)},
        {"on a centre line with a point on it", ZEBEnvlopeD(45, 8, 55, 16)},
        {"outside", ZEBEnvlopeD(200, 200, 300, 300)},
    };
    for (auto [type, first, last] : {std::tuple{wkbLineString, 0, 3}, std::tuple{wkbPolygon, 4, 6},
                                     std::tuple{wkbPoint, 7, 11}}) {
        Held l{written("set" + std::to_string(first), type, first, last, 3)};
        ASSERT_NE(l.p, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            expect_drawn_once(l.p, c.v);
        }
        // Random views against the same oracle.
        std::mt19937 rng(first);
        std::uniform_real_distribution<double> at(-20, 110), size(0.5, 60);
        for (int k = 0; k < 150; ++k) {
            const double x = at(rng), y = at(rng);
            SCOPED_TRACE(testing::Message() << "random view " << k);
            expect_drawn_once(l.p, ZEBEnvlopeD(x, y, x + size(rng), y + size(rng)));
        }
    }
}

TEST_F(VtnDraw, ManyBlocksAreDrawnOnceEachAcrossReadingThreads) {
    // Enough filled blocks that they are read in several batches, on worker threads where the
    // machine has them: squares and triangles on a grid in a tree of 6 levels.
    std::vector<Source> grid;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const double x = 5 * i + 0.5, y = 5 * j + 0.5, w = 1 + 0.2 * ((i + j) % 17);
            char wkt[200];
            if ((i + j) % 3 == 0)
                std::snprintf(wkt, sizeof wkt, "POLYGON ((%g %g,%g %g,%g %g,%g %g))", x, y, x + w, y, x, y + w, x, y);
            else
                std::snprintf(wkt, sizeof wkt, "POLYGON ((%g %g,%g %g,%g %g,%g %g,%g %g))", x, y, x + w, y, x + w,
                              y + w, x, y + w, x, y);
            grid.push_back(Source{wkt, "g" + std::to_string(i) + "_" + std::to_string(j)});
        }
    Held l{written("grid", wkbPolygon, grid, 6)};
    ASSERT_NE(l.p, nullptr);
    expect_drawn_once(l.p, ZEBEnvlopeD(-1, -1, 101, 101));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(-10, 90), size(20, 80);
    for (int k = 0; k < 20; ++k) {
        const double x = at(rng), y = at(rng);
        SCOPED_TRACE(testing::Message() << "random view " << k);
        expect_drawn_once(l.p, ZEBEnvlopeD(x, y, x + size(rng), y + size(rng)));
    }
}

TEST_F(VtnDraw, ViewsSelectTheirBlocks) {
    Held l{written("poly", wkbPolygon, 4, 6, 3)};
    ASSERT_NE(l.p, nullptr);
    // Inside one leaf only that leaf's pieces are drawn, cut along its own edges.
    // The root is (5,3)-(95,95); the view lies in the leaf (27.5,3)-(50,26) that the ell and
    // the band cross.
    std::set<int> cut;
    for (const Drawn& d : draw(l.p, ZEBEnvlopeD(30, 6, 44, 22))) {
        ASSERT_EQ(d.call, "cut");
        EXPECT_TRUE(d.block.minx == 27.5 && d.block.miny == 3 && d.block.maxx == 50 && d.block.maxy == 26);
        cut.insert(d.feature);
    }
    EXPECT_EQ(cut, (std::set<int>{0, 1}));
    // The whole layer draws every feature whole: no piece, one call per feature.
    std::multiset<int> seen;
    for (const Drawn& d : draw(l.p, ZEBEnvlopeD(-1, -1, 101, 101))) {
        EXPECT_NE(d.call, "cut");
        seen.insert(d.feature);
    }
    EXPECT_EQ(seen, (std::multiset<int>{0, 1, 2}));
    // The donut is filled as one with its hole.
    EXPECT_EQ(work.drawn.back().call, "rings");
}

TEST_F(VtnDraw, LevelOfDetailKeepsVerticesRankedAboveThePixel) {
    // Ranks 0, 4, 2, 8 on a line and a polygon; a vertex stays when its rank exceeds the scale.
    vtntest::SetSpec s;
    s.type = 13;
    vtntest::BFeature line, poly;
    line.boxes = poly.boxes = true;
    line.parts.push_back({2, {vtntest::vp(10, 10, 0, 0), vtntest::vp(20, 30, 0, 4), vtntest::vp(30, 10, 0, 2),
                              vtntest::vp(40, 30, 0, 8)}});
    poly.parts.push_back({3, {vtntest::vp(50, 10, 0, 0), vtntest::vp(60, 30, 0, 4), vtntest::vp(70, 10, 0, 2),
                              vtntest::vp(60, 5, 0, 8)}});
    s.features = {line, poly};
    s.labels = {"a", "b"};
    const auto set = vtntest::build_set(dir, "lod", s);
    Held l{ZEBVtnLayer::open(set.gsf.c_str())};
    ASSERT_NE(l.p, nullptr);
    l.p->SetRender(simple(new CStyle(1, 0, 0xFFFFFF, new CPointStyle)));
    struct Case {
        double scale;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {1, {"line 4", "polygon 4"}},
        {3, {"line 3", "polygon 3"}},
        {5, {"line 2"}},
        {9, {}},
    };
    view()->set_frame(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        view()->set_center(_ZEB_POINT_D(40, 20));
        view()->set_scale(c.scale);
        work.drawn.clear();
        l.p->do_draw(&work, &canvas, view());
        std::vector<std::string> calls;
        for (const Drawn& d : work.drawn) calls.push_back(d.call + " " + std::to_string(d.pts.size()));
        EXPECT_EQ(calls, c.calls);
    }

    // A set in degrees under a view in metres: its ranks are compared in degrees, so a line
    // of 0.01-degree steps still shows at 10 m per pixel.
    vtntest::SetSpec g;
    g.type = 13;
    vtntest::BFeature geo;
    geo.boxes = true;
    geo.parts.push_back({2, {}});
    for (int k = 0; k < 10; ++k) geo.parts[0].pts.push_back(vtntest::vp(119.95 + 0.01 * k, 35, 0, k ? 0.01 : 0));
    g.features = {geo};
    g.labels = {"g"};
    const auto gset = vtntest::build_set(dir, "geo", g);
    Held gl{ZEBVtnLayer::open(gset.gsf.c_str())};
    ASSERT_NE(gl.p, nullptr);
    gl.p->SetRender(simple(new CStyle(1, 0, 0xFFFFFF, new CPointStyle)));
    view()->set_coordinateSystem(new CCoordinateSystem_WGS84);
    view()->set_projection(CGaussProjection::createCustomGuassProjection(2, 120));
    view()->set_center(view()->get_display_point(_ZEB_POINT_D(120, 35), nullptr));
    view()->set_scale(10);
    work.drawn.clear();
    gl.p->do_draw(&work, &canvas, view());
    ASSERT_EQ(work.drawn.size(), 1u);
    EXPECT_EQ(work.drawn[0].pts.size(), 10u);
}

TEST_F(VtnDraw, CutPolygonShowsNoOutlineAlongBlockEdges) {
    // The root is (5,3)-(95,95): the band crosses the block edges x = 27.5 and 50; drawn from
    // its pieces in a view inside the lower half, its outline shows on its own edges only.
    Held l{written("band", wkbPolygon, 4, 6, 3)};
    ASSERT_NE(l.p, nullptr);
    auto* s = new CStyle(1, 0x0000FF, 0x00FF00, nullptr);
    auto* group = new CGroupRender(0);
    group->Add(L"band", s);
    l.p->SetRender(group);
    pl::Canvas c(100, 100);
    view()->set_frame(100, 100);
    work.draw = true;
    // 0.5 units per pixel over (20,0)-(70,50): the band's y from 5 to 20 is pixels 60-90.
    ASSERT_TRUE(view()->set_envlope(ZEBEnvlopeD(20, 0, 70, 50)));
    work.drawn.clear();
    l.p->do_draw(&work, &c, view());
    int cuts = 0;
    for (const Drawn& d : work.drawn) cuts += d.call == "cut";
    EXPECT_GE(cuts, 2);
    auto px = [&](double x, double y) { return c.image().pixel(view()->get_pixel(_ZEB_POINT_D(x, y)).x,
                                                               view()->get_pixel(_ZEB_POINT_D(x, y)).y); };
    // Inside the band at the block edges x = 25 and x = 50: fill, not outline.
    for (double x : {27.5, 50.0})
        for (double y : {8.0, 12.0, 16.0}) EXPECT_EQ(px(x, y), pl::Color(0x00FF00)) << x << " " << y;
    // The band's own lower edge is outlined.
    EXPECT_EQ(px(40, 5), pl::Color(0x0000FF));
}

TEST_F(VtnDraw, OneLabelPerFeatureAcrossItsPieces) {
    Held l{written("labels", wkbLineString, 1, 1, 3)};
    ASSERT_NE(l.p, nullptr);
    l.p->SetLabelIndex(0);
    l.p->GetLabelCache()->arrangement = 0;
    work.draw = true;
    view()->set_frame(400, 400);
    pl::Canvas c(400, 400);
    c.fill(pl::Color(0xFFFFFF));
    // A view inside the lower half: the long line comes as pieces of four leaves.
    ASSERT_TRUE(view()->set_envlope(ZEBEnvlopeD(10, -10, 90, 70)));
    work.ResetPixel();
    work.drawn.clear();
    l.p->do_draw(&work, &c, view());
    int lines = 0;
    for (const Drawn& d : work.drawn) lines += d.call == "line";
    EXPECT_GE(lines, 3);
    EXPECT_EQ(work.GetPlacedLabelCount(), 1);
    // Pieces keep the layer's arrangement; a view of the whole line labels it along the line
    // and leaves the setting as it was.
    ASSERT_TRUE(view()->set_envlope(ZEBEnvlopeD(-50, -170, 150, 230)));
    work.ResetPixel();
    l.p->do_draw(&work, &c, view());
    EXPECT_EQ(work.GetPlacedLabelCount(), 1);
    EXPECT_EQ(l.p->GetLabelCache()->arrangement, 0);
    // draw_label puts the text on the canvas: some pixels change.
    pl::Canvas before = c;
    l.p->draw_label(&c, &work, view());
    bool changed = false;
    for (int y = 0; y < 400 && !changed; ++y)
        for (int x = 0; x < 400 && !changed; ++x) changed = c.image().pixel(x, y) != before.image().pixel(x, y);
    EXPECT_TRUE(changed);
}

}  // namespace

namespace {

// Damaged sets under the sanitizer build: the open refuses them, or the drawing passes over
// what does not fit and draws nothing of the damaged record.
TEST_F(VtnDraw, DamagedSetsDrawNothingWrong) {
    Held base{written("intact", wkbPolygon, 4, 6, 3)};
    ASSERT_NE(base.p, nullptr);
    ZEBReleaseObject(base.p);
    base.p = nullptr;
    const std::string gsf = dir + "/intact.gsf", zum = dir + "/intact.ZUM";
    vtntest::WSet ws;
    vtntest::Walker walker;
    ASSERT_TRUE(walker.walk(gsf, zum, ws)) << walker.error;
    const auto g0 = vtntest::slurp(gsf), z0 = vtntest::slurp(zum);
    // The first block with pieces, and its first piece.
    const vtntest::WBlock* blk = nullptr;
    for (const auto& b : ws.blocks)
        if (!b.pc.empty()) {
            blk = &b;
            break;
        }
    ASSERT_NE(blk, nullptr);
    const int64_t bo = blk->offset, ro = blk->pc[0].offset, po = ro + 60;
    const int64_t n = ws.n;
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>& g, std::vector<unsigned char>& z)> damage;
    };
    auto i32 = [](std::vector<unsigned char>& b, int64_t at, int32_t v) { zeb::put_i32le(b.data() + at, v); };
    const std::vector<Case> cases = {
        {"whole count huge", [&](auto& g, auto&) { i32(g, bo + 8, 0x7fffffff); }},
        {"piece count huge", [&](auto& g, auto&) { i32(g, bo + 12, 0x7fffffff); }},
        {"negative counts", [&](auto& g, auto&) { i32(g, bo + 8, -3), i32(g, bo + 12, -3); }},
        {"record length huge", [&](auto& g, auto&) { i32(g, ro + 4, 0x7fffffff); }},
        {"record length 0", [&](auto& g, auto&) { i32(g, ro + 4, 0); }},
        {"record length negative", [&](auto& g, auto&) { i32(g, ro + 4, -60); }},
        {"record without parts or box",
         [&](auto& g, auto& z) {
             i32(g, ro + 8, 0);
             for (int k = 0; k < 6; ++k) zeb::put_f64le(g.data() + ro + 12 + 8 * k, k < 3 ? 0 : -1);
             z[size_t(64 + zeb::get_i32le(g.data() + ro))] = 1;
         }},
        {"part count huge", [&](auto& g, auto&) { i32(g, ro + 8, 0x7fffffff); }},
        {"part length huge", [&](auto& g, auto&) { i32(g, po + 4, 0x7fffffff); }},
        {"part length short", [&](auto& g, auto&) { i32(g, po + 4, 10); }},
        {"part length off the stride", [&](auto& g, auto&) { i32(g, po + 4, 56 + 34); }},
        {"unknown part kind", [&](auto& g, auto&) { i32(g, po, 9); }},
        {"record number past the index", [&](auto& g, auto&) { i32(g, ro, 1 << 30); }},
        {"negative record number", [&](auto& g, auto&) { i32(g, ro, -7); }},
        {"feature index past the count",
         [&](auto&, auto& z) {
             for (int64_t r = 0; r < n; ++r) i32(z, vtn::zum_location_at(n, r) + 8, 1 << 29);
         }},
        {"negative feature index",
         [&](auto&, auto& z) {
             for (int64_t r = 0; r < n; ++r) i32(z, vtn::zum_location_at(n, r) + 8, -1);
         }},
        {"every record deleted", [&](auto&, auto& z) { std::fill(z.begin() + 64, z.begin() + 64 + n, 1); }},
        {"main file truncated", [&](auto& g, auto&) { g.resize(g.size() - 5); }},
        {"record index truncated", [&](auto&, auto& z) { z.resize(64 + 13 * size_t(n) - 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = g0, z = z0;
        c.damage(g, z);
        vtntest::write_bytes(gsf, g);
        vtntest::write_bytes(zum, z);
        Held l{ZEBVtnLayer::open(gsf.c_str())};
        if (l.p == nullptr) continue;  // refused
        l.p->SetRender(simple(new CStyle(1, 0, 0xFFFFFF, new CPointStyle)));
        l.p->SetLabelIndex(0);
        work.draw = true;
        view()->set_frame(200, 200);
        for (const ZEBEnvlopeD& v : {ZEBEnvlopeD(-10, -10, 110, 110), ZEBEnvlopeD(40, 40, 60, 60),
                                     ZEBEnvlopeD(56, 56, 69, 69)}) {
            draw(l.p, v);
            l.p->draw_label(&canvas, &work, view());
        }
    }
    // A moved-feature list naming features that do not exist draws nothing from it.
    vtntest::write_bytes(gsf, g0);
    vtntest::write_bytes(zum, z0);
    vtntest::write_bytes(dir + "/intact.XFY", vtn::encode_moved_list({-4, 1 << 30, 2}));
    Held l{ZEBVtnLayer::open(gsf.c_str())};
    ASSERT_NE(l.p, nullptr);
    l.p->SetRender(simple(new CStyle(1, 0, 0xFFFFFF, new CPointStyle)));
    EXPECT_EQ(draw(l.p, ZEBEnvlopeD(-10, -10, 110, 110)).size(), 3u);
}

}  // namespace

namespace {

// A replaced feature: its record in the blocks is flagged and its new geometry is record 0 of
// the edit-time shape file, which GDAL wrote; the side files carry upper-case extensions.
TEST_F(VtnDraw, ReplacedFeatureIsDrawnOnceFromItsShapeRecord) {
    vtntest::SetSpec s;
    vtntest::BFeature a, b;
    a.boxes = b.boxes = true;
    a.parts.push_back({2, {vtntest::vp(10, 10), vtntest::vp(50, 20), vtntest::vp(90, 10)}});
    b.parts.push_back({2, {vtntest::vp(10, 40), vtntest::vp(50, 50), vtntest::vp(90, 40)}});
    s.features = {a, b};
    s.labels = {"a", "b"};
    s.entries = {{0, 0, 0}, {0, 1, 1}};
    auto set = vtntest::build_set(dir, "moved", s);
    set.zum_bytes[64 + 1] = 1;  // record 1 replaced
    vtntest::write_bytes(set.zum, set.zum_bytes);
    vtntest::write_bytes(dir + "/moved.XFY", vtn::encode_moved_list({1}));
    {
        GDALAllRegister();
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDataset* ds = drv->Create((dir + "/edit.shp").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayer* l = ds->CreateLayer("edit", nullptr, wkbLineString25D, nullptr);
        OGRFeature f(l->GetLayerDefn());
        f.SetGeometryDirectly(geometry_of("LINESTRING Z (10 80 0,50 90 0,90 80 0)").release());
        ASSERT_EQ(l->CreateFeature(&f), OGRERR_NONE);
        GDALClose(ds);
    }
    ASSERT_EQ(std::rename((dir + "/edit.shp").c_str(), (dir + "/moved.UQA").c_str()), 0);
    ASSERT_EQ(std::rename((dir + "/edit.shx").c_str(), (dir + "/moved.JYB").c_str()), 0);
    Held l{ZEBVtnLayer::open(set.gsf.c_str())};
    ASSERT_NE(l.p, nullptr);
    l.p->SetRender(simple(new CStyle(1, 0, 0xFFFFFF, new CPointStyle)));
    view()->set_frame(100, 100);
    std::vector<double> ys;
    for (const Drawn& d : draw(l.p, ZEBEnvlopeD(0, 0, 100, 100))) {
        EXPECT_EQ(d.call, "line");
        ys.push_back(d.pts.at(1).y);
    }
    EXPECT_EQ(ys, (std::vector<double>{90, 20}));
}

}  // namespace

namespace {

int field_named(ZEBFeatureLayer* layer, const char* name) {
    for (unsigned i = 0; i < layer->get_field_count(); ++i)
        if (const char* f = layer->get_field_name(i); f != nullptr && std::string(f) == name) return int(i);
    return -1;
}

// The pixels a label changed in its rectangle (frame against the unlabelled frame), as rows
// of 0 and 1 relative to the rectangle.
std::string ink(const pl::Image& labelled, const pl::Image& plain, const pl::Rect& r) {
    std::string m;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            m += x >= 0 && y >= 0 && x < labelled.width() && y < labelled.height() &&
                         labelled.pixel(x, y) != plain.pixel(x, y)
                     ? '1'
                     : '0';
    return m;
}

// A VTN set of the countries under the shapefile of the cities, both labelled by name: the
// labels placed while the set is drawn and those of the cities share one collision test, and
// the set's labels look as the shapefile's own labels of the same countries do.
TEST(VtnLabels, NeverOverlapAndDrawAsPlacedInsideTheirRectangles) {
    // Oracle: GEOS (through OGR) for the overlap of the registered rectangles; the countries'
    // labels drawn from the shapefile for the text each rectangle must show.
    const std::string dir = vtntest::fresh_test_dir("vtn_labels");
    const std::string data = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/";
    const std::string gsf = dir + "/world.gsf";
    ASSERT_TRUE(vtntest::write_vtn_set(data + "naturalearth_lowres.shp", gsf, 5));
    // Countries from the set (or from the shapefile), cities over them when asked.
    auto frame = [&](bool labels, bool fromSet, bool cities, std::vector<pl::Rect>& rects) {
        std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"t", nullptr));
        std::vector<ZEBFeatureLayer*> layers{fromSet ? static_cast<ZEBFeatureLayer*>(ZEBVtnLayer::open(gsf.c_str()))
                                                     : ZEBShapeLayer::open((data + "naturalearth_lowres.shp").c_str())};
        if (cities) layers.push_back(ZEBShapeLayer::open((data + "naturalearth_cities.shp").c_str()));
        for (ZEBFeatureLayer* layer : layers) {
            EXPECT_NE(layer, nullptr);
            if (layer == nullptr) continue;
            layer->SetRender(simple(new CStyle(1, 0x808080, 0xE0EFF2, new CPointStyle)));
            if (labels) layer->SetLabelIndex(field_named(layer, "name"));
            layer->GetLabelCache()->allow_same = false;  // one label per country
            map->add_layer(layer);
        }
        map->get_display_condition()->set_frame(800, 500);
        CDrawWork work;
        work.BeginWork(map.get());
        EXPECT_TRUE(work.DrawMap());
        rects.assign(work.GetPlacedLabelRects(), work.GetPlacedLabelRects() + work.GetPlacedLabelCount());
        return work.GetFrontCanvas().image();
    };
    std::vector<pl::Rect> rects, none;
    const pl::Image plain = frame(false, true, true, none);
    const pl::Image labelled = frame(true, true, true, rects);
    ASSERT_TRUE(none.empty());
    ASSERT_GT(rects.size(), 100u);
    std::vector<std::unique_ptr<OGRGeometry>> outlines;
    for (const pl::Rect& r : rects) outlines.push_back(testlabels::label_outline(r, 0));
    const int overlaps = testlabels::count_overlaps(outlines, 0);
    EXPECT_EQ(overlaps, 0);

    int outside = 0;
    for (int y = 0; y < labelled.height(); ++y)
        for (int x = 0; x < labelled.width(); ++x) {
            if (labelled.pixel(x, y) == plain.pixel(x, y)) continue;
            const bool in = std::any_of(rects.begin(), rects.end(), [&](const pl::Rect& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            });
            outside += !in;
        }
    EXPECT_EQ(outside, 0);
    // Each country's text fills its rectangle as the shapefile's label of that text does:
    // neither cut off nor drawn in another face. The two frames place some countries apart
    // or not at all, so most, not all, labels of the set find their twin.
    std::vector<pl::Rect> setRects, shapeRects;
    const pl::Image setPlain = frame(false, true, false, none);
    const pl::Image setLabelled = frame(true, true, false, setRects);
    const pl::Image shapePlain = frame(false, false, false, none);
    const pl::Image shapeLabelled = frame(true, false, false, shapeRects);
    std::set<std::pair<std::pair<int, int>, std::string>> shapeInk;
    for (const pl::Rect& r : shapeRects)
        shapeInk.insert({{r.right - r.left, r.bottom - r.top}, ink(shapeLabelled, shapePlain, r)});
    size_t same = 0;
    for (const pl::Rect& r : setRects)
        same += shapeInk.count({{r.right - r.left, r.bottom - r.top}, ink(setLabelled, setPlain, r)});
    ASSERT_GT(setRects.size(), 40u);
    EXPECT_GE(same * 2, setRects.size());
}

}  // namespace
