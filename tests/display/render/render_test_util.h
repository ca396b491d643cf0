// Test layers and a small fixture of a map in a known view, for the renderer's tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base_lib/ZEBObject.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CDrawWork.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CLabelCache.h"
#include "layers/ZEBFeatureLayer.h"
#include "platform/Canvas.h"

namespace render_test {

// What the renderer asked of the test layers, in order: "draw:<name>:<front|back>" or
// "label:<name>:<front|back>", where every canvas but the front one counts as the back.
struct CallLog {
    std::vector<std::string> calls;
    const pl::Canvas* front = nullptr;

    std::string where(const pl::Canvas* dc) const { return dc == front ? "front" : "back"; }
};

// A feature layer with a fixed envelope and no features that records the renderer's calls
// and runs an optional drawing body.
class TestFeatureLayer : public ZEBFeatureLayer {
public:
    using Body = std::function<void(CDrawWork*, pl::Canvas*, CDisplayCondition*)>;

    TestFeatureLayer(std::string name, CallLog* log, ZEBEnvlopeD envelope = ZEBEnvlopeD())
        : name_(std::move(name)), log_(log), envelope_(envelope) {}
    ~TestFeatureLayer() override {
        if (destroyed) *destroyed = true;
    }

    ZEBEnvlopeD get_envlope() override { return envelope_; }
    void do_draw(CDrawWork* work, pl::Canvas* dc, CDisplayCondition* view) override {
        if (log_) log_->calls.push_back("draw:" + name_ + ":" + log_->where(dc));
        if (body) body(work, dc, view);
    }
    void draw_label(pl::Canvas* dc, CDrawWork*, CDisplayCondition*) override {
        if (log_) log_->calls.push_back("label:" + name_ + ":" + log_->where(dc));
    }
    void set_level(int level) { GetLabelCache()->level = level; }

    unsigned get_field_count() override { return 0; }
    char get_field_type(unsigned) override { return 0; }
    unsigned get_field_decimal(unsigned) override { return 0; }
    const char* get_field_name(unsigned) override { return nullptr; }
    ZEBDataRow* get_datarow(unsigned) override { return nullptr; }
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    int GetGeometryCount() override { return 0; }
    ZEBGeometry* get_geometry(unsigned) override { return nullptr; }
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }
    void GetBound(double* out) override {
        out[0] = envelope_.minx;
        out[1] = envelope_.miny;
        out[2] = envelope_.maxx;
        out[3] = envelope_.maxy;
    }

    Body body;
    bool* destroyed = nullptr;

private:
    std::string name_;
    CallLog* log_;
    ZEBEnvlopeD envelope_;
};

// A raster layer: its extent is in display coordinates.
class TestRasterLayer : public ZEBLayer {
public:
    explicit TestRasterLayer(ZEBEnvlopeD e) : envelope_(e) {}
    LayerType GetType() override { return LAYER_TYPE_RASTER; }
    ZEBEnvlopeD get_envlope() override { return envelope_; }
    CProjection* getProjection() override { return nullptr; }

private:
    ZEBEnvlopeD envelope_;
};

using MapPtr = std::unique_ptr<CGisMap, ZEBObjectReleaser>;

// A map whose view shows [minx, minx + w * scale] x [maxy - h * scale, maxy] on a w x h frame.
inline MapPtr make_map(int w, int h, double minx, double maxy, double scale) {
    auto* view = new CDisplayCondition;
    view->set_frame(w, h);
    view->set_scale(scale);
    view->set_center(_ZEB_POINT_D(minx + w * scale / 2, maxy - h * scale / 2));
    return MapPtr(new CGisMap(L"test", view));
}

// Fills the vertex buffer through the renderer's protocol.
inline void load_points(CDrawWork& work, const std::vector<_ZEB_POINT_D>& pts) {
    work.set_org_point_count(static_cast<unsigned>(pts.size()));
    for (unsigned i = 0; i < pts.size(); ++i) work.set_org_point(i, pts[i].x, pts[i].y, 0);
}

}  // namespace render_test
