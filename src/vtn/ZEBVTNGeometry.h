// A placeholder geometry class of the VTN format. Nothing builds it: every operation does
// nothing, getters answer 0 or null and setters false.
#pragma once

#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBGeometry.h"
#include "layers/ZEBShpGeometry.h"

// It adds no data members, so two instances built from different records behave alike.
class ZEB_API ZEBVTNGeometry : public ZEBGenericMP<ZEBVTNGeometry, 10>, public ZEBGeometry {
public:
    // Keeps neither argument.
    ZEBVTNGeometry(unsigned char* record, unsigned long length) {}
    ZEBVTNGeometry(const ZEBVTNGeometry&) = default;
    ZEBVTNGeometry& operator=(const ZEBVTNGeometry&) = default;
    ~ZEBVTNGeometry() override = default;

    // Always null with a length of 0.
    static unsigned char* create(ZEB_GEOMETRY_DEFINE define, unsigned long& length);
    // Sets length to 0 along with the null result, so a length left over from an earlier call is
    // not mistaken for data.
    unsigned char* get_hgeometry(unsigned long& length);
    double get_min_z() { return 0; }
    double get_max_z() { return 0; }

    void clear() override {}
    unsigned get_type() override { return 0; }
    // The bounds form a zero-size box at the origin and not an empty one, so joining them to
    // another box pulls in the point (0, 0).
    double get_min_x() override { return 0; }
    double get_min_y() override { return 0; }
    double get_max_x() override { return 0; }
    double get_max_y() override { return 0; }
    int get_id() override { return 0; }
    // Null agrees with the point count of 0: walk the points by the counts and do not index this
    // pointer unchecked.
    _ZEB_POINT_D* get_points() override { return nullptr; }
    unsigned get_geometry_segment_count() override { return 0; }
    unsigned get_geometry_point_count() override { return 0; }
    unsigned get_geometry_segment_offset(unsigned) override { return 0; }
    unsigned get_geometry_segment_point_count(unsigned) override { return 0; }
    // The coordinate getters ignore their indices, so an index out of range also answers 0.
    double get_geometry_point_x(unsigned) override { return 0; }
    double get_geometry_point_y(unsigned) override { return 0; }
    double get_geometry_point_z(unsigned) override { return 0; }
    double get_geometry_segment_point_x(unsigned, unsigned) override { return 0; }
    double get_geometry_segment_point_y(unsigned, unsigned) override { return 0; }
    double get_geometry_segment_point_z(unsigned, unsigned) override { return 0; }
    // A false answer means the value was dropped, and the matching getter still answers 0.
    bool set_geometry_point_x(unsigned, double) override { return false; }
    bool set_geometry_point_y(unsigned, double) override { return false; }
    bool set_geometry_point_z(unsigned, double) override { return false; }
    bool set_geometry_segment_point_x(unsigned, unsigned, double) override { return false; }
    bool set_geometry_segment_point_y(unsigned, unsigned, double) override { return false; }
    bool set_geometry_segment_point_z(unsigned, unsigned, double) override { return false; }
    // Nothing to recompute, as the bounds are constants.
    void math_bound() override {}
};
