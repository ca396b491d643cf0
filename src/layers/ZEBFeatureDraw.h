// The drawing steps every feature layer shares: which features to visit (the layer's
// extent against the view, the spatial index when one is attached, the stop once an edit
// starts), the style of each feature from the layer's render, and the hand-over of each
// geometry to the renderer's drawing and label operations.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "layers/ZEBGeometry.h"

class CDrawWork;
class CDisplayCondition;
class ZEBFeatureLayer;
namespace pl {
class Canvas;
}

namespace zeb {

// Parts with more vertices than this are neither drawn nor labelled.
constexpr unsigned kMaxDrawPartPoints = 30000;

struct GeometryReleaser {
    void operator()(ZEBGeometry* g) const { ZEBReleaseObject(g); }
};
using GeometryPtr = std::unique_ptr<ZEBGeometry, GeometryReleaser>;

// Where a layer's drawing departs from the shapefile layer's steps (the defaults).
struct FeatureDrawSteps {
    // Stop before the next feature once an edit has started.
    bool stopOnEdit = true;
    // Visit the candidates of an attached spatial index instead of every feature.
    bool useIndex = true;
    // Leave out points of coordinates beyond 1e200 (the shapefile's no-data values).
    bool hugePointTest = true;
    // Two-point lines go through the layer's draw cache (emptied for every feature) and the
    // renderer's line test; otherwise every line part is drawn as a line.
    bool twoPointLinesCached = true;
    // Parts of more points than this are not drawn (labels take fewer than kMaxDrawPartPoints).
    unsigned maxDrawPoints = kMaxDrawPartPoints;
    // Which label texts give no label.
    enum class LabelSkip { Blank, Empty, None } labelSkip = LabelSkip::Blank;
    // The geometries that stand for feature i, each drawn and tested on its own; by default
    // the layer's get_geometry(i). forLabel: for a label or the draw cache.
    std::function<void(int i, bool forLabel, std::vector<GeometryPtr>& out)> geometries;
};

// Draws the layer's features in order (or the index's candidates in list order). A polygon of
// several parts is filled as one, so holes stay open.
ZEB_API void draw_layer_features(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view,
                                 const FeatureDrawSteps& steps = {});

// Labels the layer's features by the text of its label field; a missing row or cell gives no
// label, nor (by default) a blank text. Parts must have fewer than kMaxDrawPartPoints vertices.
ZEB_API void draw_layer_labels(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view,
                               const FeatureDrawSteps& steps = {});

// Empties the layer's draw cache and prepares every visible feature into it, in pixels, as
// the labels would.
ZEB_API void prepare_layer_features(ZEBFeatureLayer* layer, CDrawWork* work, CDisplayCondition* view,
                                    const FeatureDrawSteps& steps = {});

// One feature drawn, or labelled, by the same steps, whatever the layer's extent.
ZEB_API void draw_layer_feature(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view,
                                int i, const FeatureDrawSteps& steps = {});
ZEB_API void label_layer_feature(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view,
                                 int i, const FeatureDrawSteps& steps = {});

}  // namespace zeb
