#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/render/ZEBBusyFlags.h"
#include "display/render/ZEBDrawBuffers.h"
#include "display/symbology/PixelPoint.h"
#include "platform/Canvas.h"

class CGisMap;
class CDisplayCondition;
class CFeatureLayerDrawCache;
class CLineStyle;
class CPointStyle;
class CStyle;
class ZEBFeatureLayer;
class ZEBLayer;
struct BrushLineWork;
struct BrushLine;
struct AlphaLineWork;

// Colour of every selection mark.
constexpr uint32_t kZEBSelectionColor = 0xFFFF80;

// The renderer of a map. The host attaches a map with BeginWork, calls DrawMap, takes the
// finished picture from the front canvas (GetFrontCanvas, SaveFrontPng) and ends with
// EndWork. A back canvas holds the static layers and their labels and is redrawn only when
// the view is dirty; every DrawMap copies it to the front canvas and then draws the
// automatic layers, their labels and the current brush-line work on top.
//
// Layers hand geometries over through the process-wide vertex buffers (g_drawBuffers):
// set_org_point_count, set_org_point for each vertex in display coordinates, then one
// drawing or prepare operation. These operations are virtual so that a recording renderer
// can stand in for this one. Renderers come from a pool sized for this class; objects of a
// derived class come from the heap.
class ZEB_API CDrawWork : public ZEBGenericMP<CDrawWork>, public ZEBObject {
public:
    static void* operator new(std::size_t size) {
        return size == sizeof(CDrawWork) ? ZEBGenericMP<CDrawWork>::operator new(size) : ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size) {
        if (size == sizeof(CDrawWork))
            ZEBGenericMP<CDrawWork>::operator delete(p);
        else
            ::operator delete(p);
    }

    CDrawWork();
    ~CDrawWork() override;
    CDrawWork(const CDrawWork&) = delete;
    CDrawWork& operator=(const CDrawWork&) = delete;

    // Map drawing. BeginWork and EndWork do nothing while a DrawMap runs. DrawMap is false
    // without an attached map, for a frame without area, when the buffers cannot be made,
    // or while another DrawMap runs anywhere in the process.
    void BeginWork(CGisMap* map);
    bool DrawMap();
    void EndWork();
    // Forgets the placed label rectangles.
    void ResetPixel();

    CGisMap* GetMap() const { return m_map; }
    // The finished picture of the last DrawMap (empty before the first).
    const pl::Canvas& GetFrontCanvas() const { return m_front; }
    bool SaveFrontPng(const std::string& path) const;

    // Brush lines (display/render/BrushLineWork.h). The current work is painted on the front
    // canvas at the end of every DrawMap, over everything else.
    // Replaces (deletes) the current work. A width that is not finite or not above 0 makes a
    // work that takes no points.
    void CreateBrushLineWork(unsigned long colour, unsigned long overlapColour, double width);
    BrushLineWork* GetBrushLineWork() const { return m_brushLineWork; }
    // A new empty stroke of the current work; null without one.
    BrushLine* CreateBrushLine();
    // False (nothing added) for a null stroke, a stroke of a work without a usable width, or
    // a value that is not finite.
    bool BrushLineAddPoint(BrushLine* line, double x, double y, double angle);
    bool BrushLineAddSmoothPoint(BrushLine* line, double x, double y, double angle);
    // Paints a work on the front canvas: each stroke's outline in the colour, then the
    // overlap polygons in the overlap colour. Nothing for null or without a view.
    void PaintBrushLineWork(BrushLineWork* work);
    // Frees the work and its strokes; deleting the current work ends its painting.
    void DeleteBrushLineWork(BrushLineWork* work);
    // Takes the stroke and the overlap polygons it made out of its work, then frees it.
    void DeleteBrushLine(BrushLine* line);
    // Readers of the current work's overlap polygons and of a stroke's triangles: 0 or false
    // (x and y untouched) without a work or stroke and for an index outside the range.
    int GetBrushLineWorkOverCount();
    int GetBrushLineWorkOverPointCount(int i);
    bool GetBrushLineWorkOverPoint(int i, int j, double& x, double& y);
    int GetBrushLineSegmentCount(BrushLine* line);
    bool GetBrushLineSegmentPoint(BrushLine* line, int i, int j, double& x, double& y);

    // Alpha lines (display/render/AlphaLineWork.h). A work has the frame size of the last
    // DrawMap; null before the first, for a width that is not finite or not above 0, or when
    // its buffers cannot be made. The host owns and deletes it.
    AlphaLineWork* CreateAlphaLineWork(unsigned long colour, unsigned long overlapColour, double width);
    // False for a null work, a point that is not finite or without a view.
    bool AlphaLineWorkAddPoint(AlphaLineWork* work, double x, double y);
    // Copies the line's pixels onto the target at the current view.
    void PaintAlphaLine(pl::Canvas* target, AlphaLineWork* work);
    // Nothing for null.
    void DeleteAlphaLineWork(AlphaLineWork* work);
    // Blends the polygon (display coordinates) in the colour onto the target with the alpha
    // (0 leaves the target, 255 paints opaque). Nothing for fewer than 3 points, a point that
    // is not finite, or before the first DrawMap.
    void DrawPolygonAlpha(pl::Canvas* target, const _ZEB_POINT_D* points, int count, unsigned long colour, int alpha);

    // Vertex protocol. Indexes at or above MAX_ORG_POINTS are ignored and counts above it
    // are clamped, so nothing is written past the buffers.
    virtual void set_org_point_count(unsigned n);
    virtual void set_org_point(unsigned i, double x, double y);
    virtual void set_org_point(unsigned i, double x, double y, int flag);
    // False (x and y untouched) at or above MAX_ORG_POINTS.
    virtual bool get_org_point(unsigned i, double& x, double& y);
    // Converts the vertices to pixels with the view's get_pixel.
    virtual void OrgPointToPixelPoint();

    // Points, lines and polygons. Each leaves the pixels it drew in g_drawBuffers.pixelPoints
    // for the label computations.
    virtual void DrawPoint(pl::Canvas* dc, CPointStyle* style, _ZEB_POINT_D point, bool selected);
    virtual void DrawLine(pl::Canvas* dc, CLineStyle* style, bool selected);
    virtual void DrawLineByPixels(pl::Canvas* dc, CLineStyle* style, bool selected);
    // Draws every item of the draw cache as a line.
    virtual void DrawLinetest(pl::Canvas* dc, CLineStyle* style, bool selected, CFeatureLayerDrawCache* cache);
    // A fill colour of kZEBNoFillColor draws the outline only.
    virtual void DrawPolygon(pl::Canvas* dc, CStyle* style, bool selected);
    virtual void DrawPolygonByPixels(pl::Canvas* dc, CStyle* style, bool selected);
    // A polygon piece that a block envelope cut, in the layer's coordinates; vertices
    // flagged 1 lie on the block envelope and edges along it are not outlined.
    virtual void DrawCutPolygon(pl::Canvas* dc, CStyle* style, ZEBEnvlopeD block, ZEBFeatureLayer* layer,
                                bool selected);
    virtual void DrawCutPolygonByPixels(pl::Canvas* dc, CStyle* style, ZEBEnvlopeD block, bool selected);
    // One character of a font at (x, y), the top-left of its cell, turned by angle degrees.
    static void DrawFont(pl::Canvas* dc, int x, int y, const wchar_t* faceName, int charCode, int size,
                         double angle, unsigned long color);

    // Preparation into a layer's draw cache, in pixels by truncation. PreparePoint adds the
    // point when its pixel lies in the frame and no point label covers it; always true.
    virtual bool PreparePoint(int id, _ZEB_POINT_D point, CFeatureLayerDrawCache* cache);
    // Thin the vertices to one-pixel steps and add the pieces inside the view; false when
    // too few vertices remain or nothing is visible. Layers pass type 2 for lines, 3 for
    // polygons.
    virtual bool PreparePolyline(int id, int type, CFeatureLayerDrawCache* cache);
    virtual bool PreparePolygon(int id, int type, CFeatureLayerDrawCache* cache);
    // The thinning alone.
    bool _preparePolyline(int type);

    // Placed labels of the current pass (pixel rectangles and their angles in degrees).
    int GetPlacedLabelCount() const { return static_cast<int>(m_placedLabelRects.size()); }
    const pl::Rect* GetPlacedLabelRects() const { return m_placedLabelRects.data(); }
    const double* GetPlacedLabelAngles() const { return m_placedLabelAngles.data(); }
    // The point-label grid: one byte per frame pixel, ' ' free, '1' covered by a point label.
    const std::vector<char>& GetPointLabelGrid() const { return m_pointLabelGrid; }

    // ---- Polygons with holes and labels ----
    // The rings of one polygon, in display coordinates, filled together by the even-odd rule
    // so that holes stay unpainted, then each outlined; counts[k] vertices of ring k follow
    // each other in pts. Rings are cut to the frame (with a margin) in floating point, so far
    // vertices cost nothing. The last ring's pixels stay in g_drawBuffers.pixelPoints.
    virtual void DrawPolygonRings(pl::Canvas* dc, CStyle* style, bool selected, const _ZEB_POINT_D* pts,
                                  const unsigned* counts, unsigned rings);

    // True when none of the n rectangles (angles in degrees, all 0 without an array) collides
    // with a placed label; they are then placed. False, nothing placed, at the first collision.
    bool CheckPixel(const pl::Rect* rects, const double* angles, int n);

    // Labels the items of the layer's draw cache with the UTF-8 text, by the kind of its first
    // item: points, lines or polygons.
    virtual void DrawLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    void DrawPointLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    void DrawLineLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    void DrawPolygonLable(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    // The three line arrangements: along the straightest run, characters spread along the
    // line, words stacked at the line's middle.
    void DrawLineLabelAlong(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    void DrawLineLabelSplit(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);
    void DrawLineLabelSpaceReturn(pl::Canvas* dc, ZEBFeatureLayer* layer, const char* text);

    // Placement without drawing for the geometry in g_drawBuffers.pixelPoints; dc measures.
    // The line forms give the word lines and their rectangles (0 lines, outputs empty, when
    // nothing passes); placed rectangles are registered as the drawing family does.
    int MathPointLableByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                               std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects);
    int MathLineLabelSpaceReturnByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                         std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects);
    int MathPolygonLableByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                 std::vector<std::wstring>& lines, std::vector<pl::Rect>& rects);
    // The unrotated text rectangle at its origin and the escapement angle in degrees.
    bool MathLineLabelAlongByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text, pl::Rect& rect,
                                    double& angle);
    // One rectangle per character.
    bool MathLineLabelSplitByPixels(pl::Canvas* dc, ZEBFeatureLayer* layer, const wchar_t* text,
                                    std::vector<pl::Rect>& rects);

    // The font the label operations measure and draw with (font size from the label cache,
    // angle in degrees). Whoever draws text the computing family placed must use it, or the
    // text no longer fits its registered rectangle.
    static std::shared_ptr<const pl::Font> LabelFont(int fontSize, double angle);

    // Label position of a ring (zeb::PolyLabelPosition); out untouched when there is none.
    void GetPolyLabelPosition(const POINT* pts, int n, POINT& out);
    static void GetPolyLabelPositionD(const _ZEB_POINT_D* pts, int n, _ZEB_POINT_D& out);

protected:
    // The view of the attached map (null without one).
    CDisplayCondition* view() const;
    // Scale range of a layer or its labels: a bound of 0 is open.
    static bool in_scale_range(double minScale, double maxScale, double scale);
    bool layer_drawable(ZEBLayer* layer, double scale) const;
    bool labels_drawable(ZEBLayer* layer, double scale) const;
    // Fill without outline, then the runs of visible edges, over n pixel points.
    void draw_cut_polygon_pixels(pl::Canvas* dc, CStyle* style, unsigned n, const ZEBEnvlopeD& block, bool selected,
                                 bool bothFlagged);
    // Draws the runs of DrawCutPolygon's visible edges over count pixel points.
    void draw_cut_outline(pl::Canvas* dc, unsigned count, const ZEBEnvlopeD& block, bool bothFlagged);
    // The symbols of a line style over the pixel points, then the selection mark.
    void draw_line_symbols(pl::Canvas* dc, CLineStyle* style, bool selected);
    // The pixel points as a polygon or, for kZEBNoFillColor, as an outline of count points.
    void draw_polygon_pixels(pl::Canvas* dc, CStyle* style, bool selected, const POINT* pts, unsigned count,
                             bool closeOutline);

    BrushLineWork* m_brushLineWork = nullptr;
    CGisMap* m_map = nullptr;
    std::vector<pl::Rect> m_placedLabelRects;
    std::vector<double> m_placedLabelAngles;
    pl::Canvas m_front;
    pl::Canvas m_back;
    int m_bufferWidth = -1;
    int m_bufferHeight = -1;
    std::vector<char> m_pointLabelGrid;
};
