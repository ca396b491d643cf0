/*
 * Definitions are turned down unread, and points come back unchanged.
 */
#include "coordinates/ZEBTransCoord.h"

bool ZEBTransCoord::ini_transdefine(const wchar_t*) { return false; }

POINT_Z ZEBTransCoord::trans_point(POINT_Z p) const { return p; }
