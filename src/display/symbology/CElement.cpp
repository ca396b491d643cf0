/*
 * Releases the owned ZEBMalloc point block on destruction and whenever a different block replaces
 * it.
 */
#include "display/symbology/CElement.h"

#include "base_lib/ZEBMalloc.h"

CElementPointArray::~CElementPointArray() { ZEBFree(m_points); }

void CElementPointArray::set_points(POINT* points, int pointCount) {
    if (points != m_points) ZEBFree(m_points);
    m_points = points;
    m_pointCount = pointCount;
}
