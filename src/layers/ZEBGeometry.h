#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBObject.h"

// Geometry type codes are the shapefile shape types: 0 null, 1 point, 3 polyline,
// 5 polygon, 8 multipoint, plus 10 for the Z forms and plus 20 for the measured forms.
enum ZEBShapeType : int {
    ZEB_SHAPE_NULL = 0,
    ZEB_SHAPE_POINT = 1,
    ZEB_SHAPE_POLYLINE = 3,
    ZEB_SHAPE_POLYGON = 5,
    ZEB_SHAPE_MULTIPOINT = 8,
    ZEB_SHAPE_POINTZ = 11,
    ZEB_SHAPE_POLYLINEZ = 13,
    ZEB_SHAPE_POLYGONZ = 15,
    ZEB_SHAPE_MULTIPOINTZ = 18,
    ZEB_SHAPE_POINTM = 21,
    ZEB_SHAPE_POLYLINEM = 23,
    ZEB_SHAPE_POLYGONM = 25,
    ZEB_SHAPE_MULTIPOINTM = 28,
};

// The geometry of one feature. "Part" and "segment" mean the same thing: a ring, a line
// string, or one point of a multipoint. Getters answer 0 for an index out of range,
// setters false.
class ZEB_API ZEBGeometry : public ZEBObject {
public:
    ~ZEBGeometry() override = default;

    // Frees the coordinate storage the geometry owns.
    virtual void clear() = 0;
    virtual unsigned get_type() = 0;
    // Bounds, computed from the points.
    virtual double get_min_x() = 0;
    virtual double get_min_y() = 0;
    virtual double get_max_x() = 0;
    virtual double get_max_y() = 0;
    // All four bounds at once (min x, min y, max x, max y): one pass where a kind can.
    virtual void get_bounds(double box[4]) {
        box[0] = get_min_x();
        box[1] = get_min_y();
        box[2] = get_max_x();
        box[3] = get_max_y();
    }
    virtual int get_id() = 0;
    // The points as consecutive x, y pairs, or null. Inside a record image the pairs need
    // not be 8-byte aligned: read them with memcpy.
    virtual _ZEB_POINT_D* get_points() = 0;
    virtual unsigned get_geometry_segment_count() = 0;
    virtual unsigned get_geometry_point_count() = 0;
    virtual unsigned get_geometry_segment_offset(unsigned part) = 0;
    virtual unsigned get_geometry_segment_point_count(unsigned part) = 0;
    virtual double get_geometry_point_x(unsigned i) = 0;
    virtual double get_geometry_point_y(unsigned i) = 0;
    virtual double get_geometry_point_z(unsigned i) = 0;
    virtual double get_geometry_segment_point_x(unsigned part, unsigned i) = 0;
    virtual double get_geometry_segment_point_y(unsigned part, unsigned i) = 0;
    virtual double get_geometry_segment_point_z(unsigned part, unsigned i) = 0;
    virtual bool set_geometry_point_x(unsigned i, double v) = 0;
    virtual bool set_geometry_point_y(unsigned i, double v) = 0;
    virtual bool set_geometry_point_z(unsigned i, double v) = 0;
    virtual bool set_geometry_segment_point_x(unsigned part, unsigned i, double v) = 0;
    virtual bool set_geometry_segment_point_y(unsigned part, unsigned i, double v) = 0;
    virtual bool set_geometry_segment_point_z(unsigned part, unsigned i, double v) = 0;
    // Recomputes the stored bounds from the points.
    virtual void math_bound() = 0;

protected:
    ZEBGeometry() = default;
    ZEBGeometry(const ZEBGeometry&) = default;
    ZEBGeometry& operator=(const ZEBGeometry&) = default;
};
