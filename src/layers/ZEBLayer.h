#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBObject.h"

class CGisMap;
class CDrawWork;
class CDisplayCondition;
class CProjection;
namespace pl {
class Canvas;
}

// Kind of a layer (GetType).
enum LayerType { LAYER_TYPE_FEATURE = 1, LAYER_TYPE_RASTER = 2 };

// Any layer of a map. Strings it holds live in ZEBMalloc blocks.
class ZEB_API ZEBLayer : public ZEBObject {
public:
    ~ZEBLayer() override;

    virtual LayerType GetType() = 0;
    virtual ZEBEnvlopeD get_envlope() = 0;
    virtual CProjection* getProjection() = 0;
    virtual void SetAngleLock(bool) {}
    virtual bool GetAngleLock() { return true; }
    virtual void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) {}

    const char* GetName() const { return m_name; }
    const char* GetCaption() const { return m_caption; }
    // Stores a copy; null stays null.
    void SetCaption(const char* caption);
    bool GetVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    double GetMinScale() const { return m_minScale; }
    void SetMinScale(double scale) { m_minScale = scale; }
    double GetMaxScale() const { return m_maxScale; }
    void SetMaxScale(double scale) { m_maxScale = scale; }
    bool GetLayerAuto() const { return m_layerAuto; }
    void SetLayerAuto(bool on) { m_layerAuto = on; }
    CGisMap* GetMap() const { return m_map; }

    // The layer factory: the feature kinds (ZEBFeatureLayer::open), then the raster kinds
    // (ZEBRasterLayer::open); null when no kind accepts the path. The caller owns the layer.
    // Defined with the raster layers, which sit above every layer kind.
    static ZEBLayer* open(const char* path);

protected:
    ZEBLayer() = default;
    ZEBLayer(const ZEBLayer&) = default;
    ZEBLayer& operator=(const ZEBLayer&) = default;
    // Replaces the name with a copy (concrete layers set it when they open).
    void SetName(const char* name);

    friend class CGisMap;  // sets the map when it takes the layer

    CGisMap* m_map = nullptr;
    bool m_layerAuto = false;
    char* m_name = nullptr;
    char* m_caption = nullptr;
    bool m_visible = true;
    double m_minScale = 0;
    double m_maxScale = 0;
};
