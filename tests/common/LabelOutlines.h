// Registered label rectangles as OGR polygons, and how many of them overlap (GEOS through OGR).
#pragma once

#include <ogr_geometry.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/Canvas.h"

namespace testlabels {

// The rectangle turned with its text about the top-left corner (angle in degrees,
// counter-clockwise on screen).
inline std::unique_ptr<OGRGeometry> label_outline(const pl::Rect& r, double angle) {
    const double rad = -angle * 3.14159265358979323846 / 180;
    const double c = std::cos(rad), s = std::sin(rad);
    OGRLinearRing ring;
    for (auto [x, y] : {std::pair<double, double>{double(r.left), double(r.top)}, {double(r.right), double(r.top)},
                        {double(r.right), double(r.bottom)}, {double(r.left), double(r.bottom)}}) {
        const double dx = x - r.left, dy = y - r.top;
        ring.addPoint(r.left + dx * c - dy * s, r.top + dx * s + dy * c);
    }
    ring.closeRings();
    auto poly = std::make_unique<OGRPolygon>();
    poly->addRing(&ring);
    return poly;
}

// Pairs whose common area exceeds slack; outlines sharing an edge meet without overlapping.
inline int count_overlaps(const std::vector<std::unique_ptr<OGRGeometry>>& outlines, double slack) {
    int overlaps = 0;
    for (size_t i = 0; i < outlines.size(); ++i)
        for (size_t j = i + 1; j < outlines.size(); ++j) {
            std::unique_ptr<OGRGeometry> both(outlines[i]->Intersection(outlines[j].get()));
            if (both && both->getDimension() == 2 && both->toPolygon()->get_Area() > slack) ++overlaps;
        }
    return overlaps;
}

}  // namespace testlabels
