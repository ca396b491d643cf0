#pragma once

#include <cstdio>
#include <ctime>

#include "base_lib/ZEBExport.h"

// Reader of GPS text logs: comma-separated lines with x in field 0, y in field 1 and the time
// of day (hhmmss) at the start of field 12. Reading stops at the first empty line; points with
// x or y exactly 0 are skipped; every point passes through the coordinate transform hook.
class ZEB_API ZEBGpsLib {
public:
    // Stores at most capacity points into xs and ys, in file order; returns how many.
    static int ReadGpsXY(const wchar_t* path, double* xs, double* ys, int capacity);
    // Points whose time of day, taken on today's local date and counted as UTC, lies in
    // [from, to]. xs and ys are ZEBMalloc arrays of capacity elements (or null with 0); they
    // grow with ZEBRealloc while reading and the final addresses are written back. The caller
    // releases them with ZEBFree.
    static int ReadGpsXYByDate(const wchar_t* path, time_t from, time_t to, int capacity, double*& xs,
                               double*& ys);

private:
    // One line without its line feed into buf (at most size - 1 bytes, the rest of a longer
    // line is dropped); 1 when nothing was stored, else 0.
    static int READLINE(FILE* file, char* buf, int size, char terminator);
};
