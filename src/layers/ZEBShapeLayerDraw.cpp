// Drawing of the shapefile layer: the shared feature-layer steps.
#include "layers/ZEBFeatureDraw.h"
#include "layers/ZEBShapeLayer.h"

void ZEBShapeLayer::do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    zeb::draw_layer_features(this, work, dc, view);
}

void ZEBShapeLayer::draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) {
    zeb::draw_layer_labels(this, work, dc, view);
}
