#pragma once

// A point in metres, or any three coordinates a transform works on.
struct POINT_Z {
    double x;
    double y;
    double z;
};

// One control point known in both systems: source x, y, z, then target x, y, z.
struct TRANS_POINT {
    double sx;
    double sy;
    double sz;
    double tx;
    double ty;
    double tz;
};

static_assert(sizeof(POINT_Z) == 3 * sizeof(double));
static_assert(sizeof(TRANS_POINT) == 6 * sizeof(double));
