/*
 * Answers both requests for a byte image with null and a length of 0.
 */
#include "vtn/ZEBVTNGeometry.h"

unsigned char* ZEBVTNGeometry::create(ZEB_GEOMETRY_DEFINE, unsigned long& length) {
    length = 0;
    return nullptr;
}

unsigned char* ZEBVTNGeometry::get_hgeometry(unsigned long& length) {
    length = 0;
    return nullptr;
}
