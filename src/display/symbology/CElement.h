/*
 * Describes a symbol figure as one of three kinds, told apart by GetType: 1 for a line, 2 for a
 * polygon and 3 for an ellipse held as a width and a height. The line and polygon kinds share one
 * owned point array, which their setters replace and their getters lend out without copying.
 */
#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/PixelPoint.h"

// The figure of a feature point symbol, in pixels about the symbol's point.
class ZEB_API CElement : public ZEBObject {
public:
    CElement() = default;
    CElement(const CElement&) = delete;
    CElement& operator=(const CElement&) = delete;
    ~CElement() override = default;
    virtual int GetType() { return 0; }
};

// Point arrays handed to the line and polygon elements are ZEBMalloc blocks; the element
// frees them.
class ZEB_API CElementPointArray {
public:
    int GetPointCount() const { return m_pointCount; }

protected:
    CElementPointArray() = default;
    CElementPointArray(POINT* points, int pointCount) : m_points(points), m_pointCount(pointCount) {}
    // Protected and not virtual, so outside code cannot delete an element through this base;
    // deletion goes through CElement.
    ~CElementPointArray();
    // A copy would hold the same block and free it a second time.
    CElementPointArray(const CElementPointArray&) = delete;
    CElementPointArray& operator=(const CElementPointArray&) = delete;
    // Passing the block already held keeps it and only updates the count, so points edited in
    // place can be set again.
    void set_points(POINT* points, int pointCount);

    POINT* m_points = nullptr;
    int m_pointCount = 0;
};

class ZEB_API CElementLine : public ZEBGenericMP<CElementLine>, public CElement, public CElementPointArray {
public:
    CElementLine() = default;
    CElementLine(POINT* points, int pointCount) : CElementPointArray(points, pointCount) {}
    int GetType() override { return 1; }

    void SetLine(POINT* points, int pointCount) { set_points(points, pointCount); }
    POINT* GetLine() { return m_points; }
};

class ZEB_API CElementPolygon : public ZEBGenericMP<CElementPolygon>, public CElement, public CElementPointArray {
public:
    CElementPolygon() = default;
    CElementPolygon(POINT* points, int pointCount) : CElementPointArray(points, pointCount) {}
    int GetType() override { return 2; }

    void SetPolygon(POINT* points, int pointCount) { set_points(points, pointCount); }
    POINT* GetPolygon() { return m_points; }
};

class ZEB_API CElementElliptical : public ZEBGenericMP<CElementElliptical>, public CElement {
public:
    CElementElliptical() = default;
    CElementElliptical(int width, int height) : m_width(width), m_height(height) {}
    int GetType() override { return 3; }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetWidth(int width) { m_width = width; }
    void SetHeight(int height) { m_height = height; }

private:
    int m_width = 10;
    int m_height = 10;
};
