// Drawing of the in-memory layer: the shared feature-layer steps with its own differences.
#include "layers/CMemLayer.h"
#include "layers/ZEBFeatureDraw.h"

namespace {

zeb::FeatureDrawSteps mem_steps() {
    zeb::FeatureDrawSteps s;
    s.stopOnEdit = false;
    s.hugePointTest = false;
    s.twoPointLinesCached = false;
    s.maxDrawPoints = zeb::kMaxDrawPartPoints - 1;
    s.labelSkip = zeb::FeatureDrawSteps::LabelSkip::None;
    return s;
}

}  // namespace

void CMemLayer::do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {
    zeb::draw_layer_features(this, work, dc, view, mem_steps());
}

void CMemLayer::draw_label(pl::Canvas* dc, CDrawWork* work, CDisplayCondition* view) {
    zeb::draw_layer_labels(this, work, dc, view, mem_steps());
}
