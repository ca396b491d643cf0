#pragma once

// Test-only bridge from our rings to OGR polygons (GEOS serves as the oracle).
#include <ogr_geometry.h>

#include <memory>
#include <vector>

#include "base_lib/ZEBGeometryTypes.h"

inline std::unique_ptr<OGRPolygon> ring_to_ogr(const std::vector<_ZEB_POINT_D>& r) {
    auto ring = std::make_unique<OGRLinearRing>();
    for (const auto& p : r) ring->addPoint(p.x, p.y);
    ring->closeRings();
    auto poly = std::make_unique<OGRPolygon>();
    poly->addRingDirectly(ring.release());
    return poly;
}
