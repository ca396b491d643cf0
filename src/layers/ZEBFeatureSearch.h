#pragma once

#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

class CDisplayCondition;
class CProjection;
class ZEBFeatureLayer;
class ZEBGeometry;

// A source of candidate features for a box, such as a spatial index: the ids of at least
// every feature whose box meets the given one, as a ZEBMalloc block the caller frees (null
// with count 0 for none). Candidates are tested exactly by the search.
class ZEB_API ZEBSearchCandidates {
public:
    virtual ~ZEBSearchCandidates() = default;
    virtual int* create_id_list(ZEBEnvlopeD box, int& count) = 0;
};

// Picking features by a point or a polygon given in the coordinates of the view of the
// layer's map (the tolerance in view units), with an optional attribute expression. The
// view converts with the layer's projection and angle lock. Results go to ids, each feature
// once, in candidate order (ascending without an index); ids needs room for
// GetGeometryCount() entries. False when the expression does not parse, the layer belongs
// to no map, or the input is unusable (a null layer, a tolerance below 0, a polygon of
// fewer than 3 vertices, a coordinate that is not finite). The index, when given, supplies
// the point search's candidates for the searched box in layer coordinates.
class ZEB_API ZEBFeatureSearch {
public:
    static bool SearchByPoint(ZEBFeatureLayer* layer, _ZEB_POINT_D point, double tolerance, const wchar_t* sql,
                              int* ids, int& count, ZEBSearchCandidates* index = nullptr);
    static bool SearchByPolygon(ZEBFeatureLayer* layer, const _ZEB_POINT_D* polygon, int n, const wchar_t* sql,
                                int* ids, int& count, ZEBSearchCandidates* index = nullptr);

    // The geometric tests on one geometry. Points and lines within the tolerance of the
    // point; polygons containing it (even-odd over all rings, the outline included). With a
    // view the geometry is first converted to its coordinates, as the layer's projection and
    // angle lock say; the point and tolerance are then in view coordinates.
    static bool HitByPoint(ZEBGeometry* geometry, _ZEB_POINT_D point, double tolerance,
                           const CDisplayCondition* view = nullptr, CProjection* projection = nullptr,
                           bool angleLock = false);
    // Points inside the polygon or on its outline; lines with a vertex there or a segment
    // crossing its outline; polygons with a vertex strictly inside it, an edge crossing its
    // outline, or containing one of its vertices (even-odd, so a hole does not).
    static bool HitByPolygon(ZEBGeometry* geometry, const _ZEB_POINT_D* polygon, int n);

    // Ring helpers shared by the layers' own searches. A ring's closing vertex, when it
    // repeats the first, is left out of its size.
    using Ring = std::vector<_ZEB_POINT_D>;
    static int RingSize(const Ring& ring);
    // 0 inside, 1 on a ring, 2 outside, even-odd over every ring, so a hole is outside.
    static int PointInRings(const std::vector<Ring>& rings, _ZEB_POINT_D p);
    // The segment properly crosses an edge of the closed polygon.
    static bool CrossesOutline(_ZEB_POINT_D a, _ZEB_POINT_D b, const Ring& polygon);
    // The parts of a geometry as point arrays, in its own coordinates.
    static std::vector<Ring> Parts(ZEBGeometry* geometry);
};
