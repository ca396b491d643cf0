// The drawing steps every feature layer shares: which features to visit (the layer's
// extent against the view, the spatial index when one is attached, the stop once an edit
// starts), the style of each feature from the layer's render, and the hand-over of each
// geometry to the renderer's drawing and label operations.
#pragma once

#include "base_lib/ZEBExport.h"

class CDrawWork;
class CDisplayCondition;
class ZEBFeatureLayer;
namespace pl {
class Canvas;
}

namespace zeb {

// Parts with more vertices than this are neither drawn nor labelled.
constexpr unsigned kMaxDrawPartPoints = 30000;

// Draws the layer's features in order (or the index's candidates in list order). A polygon of
// several parts is filled as one, so holes stay open.
ZEB_API void draw_layer_features(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view);

// Labels the layer's features by the text of its label field; a missing row, a missing cell
// or a blank text gives no label. Parts must have fewer than kMaxDrawPartPoints vertices.
ZEB_API void draw_layer_labels(ZEBFeatureLayer* layer, CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view);

}  // namespace zeb
