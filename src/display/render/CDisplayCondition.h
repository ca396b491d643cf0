#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "display/symbology/PixelPoint.h"

class CGisMap;
class CProjection;
class CCoordinateSystem;

// The view of a map: centre and scale (display units per pixel) of the display plane, the
// frame in pixels, the coordinate system and projection of the display plane, and a few
// display settings. It converts between layer coordinates, display coordinates and pixels
// (x right, y down, origin at the frame's top-left corner). It never rotates.
//
// The dirty flag says that the view or the map's static layers changed since the renderer
// last redrew its back buffer; setters that change what is shown set it, only the renderer
// clears it.
class ZEB_API CDisplayCondition : public ZEBGenericMP<CDisplayCondition>, public ZEBObject {
public:
    CDisplayCondition();
    ~CDisplayCondition() override;
    CDisplayCondition(const CDisplayCondition&) = delete;
    CDisplayCondition& operator=(const CDisplayCondition&) = delete;

    CGisMap* get_map() const { return m_map; }

    // Frame and thresholds (dirty).
    void set_frame(int width, int height);
    int get_frame_width() const { return m_frameWidth; }
    int get_frame_height() const { return m_frameHeight; }
    void set_smallest_pixel(int width, int height);
    int get_smallest_width_pixel() const { return m_smallestWidth; }
    int get_smallest_height_pixel() const { return m_smallestHeight; }

    // Kept for the host; they do not make the view dirty.
    void set_selection_color(unsigned long color) { m_selectionColor = static_cast<uint32_t>(color); }
    unsigned long get_selection_color() const { return m_selectionColor; }
    void set_selection_line_width(int width) { m_selectionLineWidth = width; }
    int get_selecttion_line_width() const { return m_selectionLineWidth; }

    // Collision testing of labels; on in a new view (dirty).
    void open_label_dodge();
    void close_label_dodge();
    bool get_label_dodge() const { return m_labelDodge; }

    // Position and scale.
    void set_center(_ZEB_POINT_D center);
    _ZEB_POINT_D get_center() const { return m_center; }
    void set_scale(double scale);
    double get_scale() const { return m_scale; }
    // Fits the view to an envelope (minima and maxima may come swapped); false for an
    // envelope that is not valid or a frame without area, nothing changed then.
    bool set_envlope(ZEBEnvlopeD e);
    // The envelope the frame shows in display coordinates. A view that still has its
    // default envelope first fits itself to the map's visible layers. A frame without area,
    // or a scale that is not above 0, gives the pixel envelope (0, width, 0, height).
    ZEBEnvlopeD get_envlope();
    // Union of the display envelopes of the map's visible layers; not valid when none has one.
    ZEBEnvlopeD get_envlope_full();
    bool get_is_default_envlope() const { return m_defaultEnvlope; }
    // Scale at which the box minx, miny, maxx, maxy would fill the frame; 0 for a frame
    // without area or a null box. The view is not changed.
    double math_scale(const double* box) const;
    // Display units shown per metre of screen (0 for a frame without width).
    double get_distance_scale();
    // Physical frame size in metres at the screen resolution (96 dpi unless set).
    double get_frame_width_meter() const;
    double get_frame_height_meter() const;

    // Coordinate reference, owned; the previous object is released (dirty).
    void set_coordinateSystem(CCoordinateSystem* cs);
    CCoordinateSystem* get_coordinateSystem() const { return m_coordinateSystem; }
    void set_projection(CProjection* projection);
    CProjection* get_projection() const { return m_projection; }

    // The view never rotates: the angle is always 0 and the angle centre has no effect.
    int get_angle() const { return 0; }
    void set_angle(int) {}
    void set_anglecenter(_ZEB_POINT_D center);
    _ZEB_POINT_D* get_anglecenter() const { return m_angleCenter; }
    void clear_anglecenter();

    // Layer coordinates (described by the layer's projection, or none) to display
    // coordinates and back. The angle lock is passed through by callers and has no effect.
    _ZEB_POINT_D get_display_point(_ZEB_POINT_D p, CProjection* layerProjection, bool angleLock = false) const;
    void get_display_point(_ZEB_POINT_D p, CProjection* layerProjection, _ZEB_POINT_D& out,
                           bool angleLock = false) const;
    _ZEB_POINT_D get_map_point(_ZEB_POINT_D p, CProjection* layerProjection, bool angleLock = false) const;
    // Bounding boxes of the four converted corners; the display envelope comes valid, the
    // map envelope with the valid flag false.
    ZEBEnvlopeD get_display_envlope(ZEBEnvlopeD e, CProjection* layerProjection, bool angleLock = false) const;
    ZEBEnvlopeD get_map_envlope(ZEBEnvlopeD e, CProjection* layerProjection, bool angleLock = false) const;
    // Display coordinates to pixels: (x - minx) / scale + 0.5 and (maxy - y) / scale + 0.5,
    // truncated toward zero and saturated to the int32 range.
    POINT get_pixel(_ZEB_POINT_D p);

    // Read and cleared by the renderer, set by the map.
    bool get_dirty() const { return m_dirty; }
    void set_dirty(bool dirty) { m_dirty = dirty; }

private:
    friend class CGisMap;  // sets the map when it takes the view

    CGisMap* m_map = nullptr;
    CProjection* m_projection = nullptr;
    CCoordinateSystem* m_coordinateSystem = nullptr;
    uint32_t m_selectionColor = 0xFFFF80;
    int m_selectionLineWidth = 2;
    bool m_dirty = true;
    _ZEB_POINT_D m_center{0, 0};
    double m_scale = 1.0;
    bool m_defaultEnvlope = true;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_smallestWidth = 0;
    int m_smallestHeight = 0;
    _ZEB_POINT_D* m_angleCenter = nullptr;
    bool m_labelDodge = true;
};
