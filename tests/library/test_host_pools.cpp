// A host compiled without the library's build switches, linked to the shared library. Oracle:
// the sanitizer build, whose library routes the pools to the heap, reports any object freed by
// another allocator than the one that made it.
#undef ZEB_POOLS_USE_HEAP

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordinates/ZEBTransCoord.h"
#include "layers/ZEBShapeLayer.h"
#include "layers/ZEBShpGeometry.h"

namespace {

TEST(HostPools, ObjectsPassBetweenHostAndLibraryForRelease) {
    // Made by the host's new-expression, destroyed by the library (ZEBReleaseObject runs the
    // deleting destructor compiled into the library); more than a pool block of each.
    for (int round = 0; round < 25; ++round) {
        ZEB_GEOMETRY_DEFINE def;
        def.type = 3;  // one line of two points
        def.count = 1;
        unsigned points = 2;
        def.point_counts = &points;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(def, len);
        auto* g = new ZEBShpGeometry(blob, len);
        EXPECT_TRUE(g->set_geometry_point_x(0, round));
        g->clear();
        EXPECT_EQ(ZEBReleaseObject(g), 0);
        ZEBReleaseObject(new ZEBTransCoord());
    }
    // Made by the library, destroyed by the host's delete-expression.
    const std::string sample = std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/naturalearth_lowres.shp";
    std::vector<ZEBShapeLayer*> layers;
    for (int k = 0; k < 12; ++k) layers.push_back(ZEBShapeLayer::open(sample.c_str()));
    for (ZEBShapeLayer* layer : layers) {
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->GetGeometryCount(), 177);
        delete layer;
    }
}

}  // namespace
