#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"

class ZEBFeatureLayer;
class ZEBGeometry;

// A source of candidate features for a box, such as a spatial index: the ids of at least
// every feature whose box meets the given one, as a ZEBMalloc block the caller frees (null
// with count 0 for none). Candidates are tested exactly by the search.
class ZEB_API ZEBSearchCandidates {
public:
    virtual ~ZEBSearchCandidates() = default;
    virtual int* create_id_list(const ZEBEnvlopeD& box, int& count) = 0;
};

// Picking features by a point or a polygon, in the layer's own coordinates (the tolerance
// in its map units), with an optional attribute expression. Results go to ids, each feature
// once, in candidate order (ascending without an index); ids needs room for
// GetGeometryCount() entries. False when the expression does not parse or the input is
// unusable (a null layer, a tolerance below 0, a polygon of fewer than 3 vertices, a
// coordinate that is not finite).
class ZEB_API ZEBFeatureSearch {
public:
    static bool SearchByPoint(ZEBFeatureLayer* layer, _ZEB_POINT_D point, double tolerance, const wchar_t* sql,
                              int* ids, int& count, ZEBSearchCandidates* index = nullptr);
    static bool SearchByPolygon(ZEBFeatureLayer* layer, const _ZEB_POINT_D* polygon, int n, const wchar_t* sql,
                                int* ids, int& count, ZEBSearchCandidates* index = nullptr);

    // The geometric tests on one geometry. Points and lines within the tolerance of the
    // point; polygons containing it (even-odd over all rings, the outline included).
    static bool HitByPoint(ZEBGeometry* geometry, _ZEB_POINT_D point, double tolerance);
    // Points inside the polygon or on its outline; lines with a vertex there or a segment
    // crossing its outline; polygons with a vertex strictly inside it, an edge crossing its
    // outline, or containing one of its vertices (even-odd, so a hole does not).
    static bool HitByPolygon(ZEBGeometry* geometry, const _ZEB_POINT_D* polygon, int n);
};
