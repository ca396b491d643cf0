// Drawing of the layer over the GIS library's vector drivers: the shared feature-layer steps,
// fed with the members of multi geometries and collections one by one.
#include <ogrsf_frmts.h>

#include <cstdlib>

#include "base_lib/ZEBBase.h"
#include "layers/ZEBFeatureDraw.h"
#include "layers/ZEBOgrLayer.h"

namespace {

// The file the drawing's progress lines go to, or null when none is asked for.
const char* debug_log() {
    const char* path = std::getenv("QUENDEL_DEBUG_LOG");
    return path != nullptr && *path != 0 ? path : nullptr;
}

// The pieces of g drawn on their own: lines, polygons, points and multi points as they are,
// the line and polygon members of multi lines and multi polygons, and (for the drawing only)
// the members of collections, with their own members in turn.
void add_pieces(OGRGeometry* g, const zeb::OgrFeaturePtr& feature, bool forLabel,
                std::vector<zeb::GeometryPtr>& out, int depth = 0) {
    if (g == nullptr || g->IsEmpty()) return;
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint:
        case wkbLineString:
        case wkbLinearRing:
        case wkbPolygon:
        case wkbMultiPoint:
            out.emplace_back(new ZEBOGRGeometry(g, feature));
            return;
        case wkbMultiLineString:
        case wkbMultiPolygon: {
            const OGRwkbGeometryType member = wkbFlatten(g->getGeometryType()) == wkbMultiLineString
                                                  ? wkbLineString
                                                  : wkbPolygon;
            for (OGRGeometry* m : *g->toGeometryCollection())
                if (m != nullptr && wkbFlatten(m->getGeometryType()) == member && !m->IsEmpty())
                    out.emplace_back(new ZEBOGRGeometry(m, feature));
            return;
        }
        case wkbGeometryCollection:
            // Nesting is bounded so that a hostile file cannot exhaust the stack.
            if (forLabel || depth >= 32) return;
            for (OGRGeometry* m : *g->toGeometryCollection()) add_pieces(m, feature, forLabel, out, depth + 1);
            return;
        default:
            return;
    }
}

zeb::FeatureDrawSteps ogr_steps(ZEBOgrLayer* layer, const char* log) {
    zeb::FeatureDrawSteps s;
    s.stopOnEdit = false;
    s.useIndex = false;
    s.hugePointTest = false;
    s.twoPointLinesCached = false;
    s.maxDrawPoints = zeb::kMaxDrawPartPoints - 1;
    s.labelSkip = zeb::FeatureDrawSteps::LabelSkip::Empty;
    s.geometries = [layer, log](int i, bool forLabel, std::vector<zeb::GeometryPtr>& out) {
        if (log != nullptr) ZEBAppendLog(log, "try read nfeature = %d", i);
        const zeb::OgrFeaturePtr f = layer->get_feature(static_cast<unsigned>(i));
        OGRGeometry* g = f ? f->GetGeometryRef() : nullptr;
        if (g == nullptr) return;
        if (log != nullptr) ZEBAppendLog(log, "read nfeature = %d ok", i);
        add_pieces(g, f, forLabel, out);
    };
    return s;
}

}  // namespace

void ZEBOgrLayer::do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    const char* log = debug_log();
    if (log != nullptr) ZEBAppendLog(log, "featurecount = %d", GetGeometryCount());
    zeb::draw_layer_features(this, work, dc, view, ogr_steps(this, log));
}

void ZEBOgrLayer::prepare_draw(CDrawWork* work, CDisplayCondition* view) {
    zeb::prepare_layer_features(this, work, view, ogr_steps(this, nullptr));
}

void ZEBOgrLayer::draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) {
    zeb::draw_layer_labels(this, work, dc, view, ogr_steps(this, nullptr));
}
