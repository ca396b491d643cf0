#pragma once

#include <cstdint>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBExport.h"

// Map-coordinate value types; y grows upward.
struct ZEB_API _ZEB_POINT_D {
    double x;
    double y;
    _ZEB_POINT_D(double x_ = 0, double y_ = 0) : x(x_), y(y_) {}
};

// Field order minx, maxx, miny, maxy matters where envelopes are copied as a block;
// the four-value constructor takes (minx, miny, maxx, maxy).
struct ZEB_API ZEBEnvlopeD {
    double minx = 0;
    double maxx = -1;
    double miny = 0;
    double maxy = -1;
    bool valid = false;

    ZEBEnvlopeD() = default;
    ZEBEnvlopeD(double minx_, double miny_, double maxx_, double maxy_)
        : minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), valid(true) {}

    double get_width() const { return maxx - minx; }
    double get_height() const { return maxy - miny; }
    double get_center_x() const { return (minx + maxx) / 2; }
    double get_center_y() const { return (miny + maxy) / 2; }

    // Touching envelopes count as disjoint; the valid flag is not consulted.
    bool is_disjoint(ZEBEnvlopeD o) const {
        return ZEBBase::isGreaterEqual_D(o.minx, maxx) || ZEBBase::isGreaterEqual_D(o.miny, maxy) ||
               ZEBBase::isSmallerEqual_D(o.maxx, minx) || ZEBBase::isSmallerEqual_D(o.maxy, miny);
    }
};

// A rectangle whose top is the larger y.
struct ZEB_API _ZEB_RECT_D {
    double left;
    double right;
    double top;
    double bottom;
    _ZEB_RECT_D(double l = 0, double r = 0, double t = 0, double b = 0) : left(l), right(r), top(t), bottom(b) {}
    double get_width() const { return right - left; }
    double get_height() const { return top - bottom; }
    double get_center_x() const { return (left + right) / 2; }
};

struct ZEB_API _ZEB_SEGMENT_D {
    _ZEB_POINT_D p1;
    _ZEB_POINT_D p2;
    _ZEB_SEGMENT_D() = default;
    _ZEB_SEGMENT_D(_ZEB_POINT_D a, _ZEB_POINT_D b) : p1(a), p2(b) {}
};

// The line a*x + b*y + c = 0.
struct ZEB_API _ZEB_LINE_EQUATION_D {
    double a;
    double b;
    double c;
    _ZEB_LINE_EQUATION_D(double a_ = 0, double b_ = 0, double c_ = 0) : a(a_), b(b_), c(c_) {}
};

// Vertex record of the renderer's shared buffers and of the clipping functions.
struct ZEB_API OrgPoint {
    double x = 0;
    double y = 0;
    int32_t flag = 0;      // 1 on a cutting boundary
    int32_t code = 0;      // region code, or crossing direction (+1 entering, -1 leaving)
    int32_t sides = 0;     // bits 1 left, 2 right, 4 bottom, 8 top
    int32_t reserved = 0;
};

static_assert(sizeof(_ZEB_POINT_D) == 16);
static_assert(sizeof(ZEBEnvlopeD) == 40);
static_assert(sizeof(OrgPoint) == 32);
