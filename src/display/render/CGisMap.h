#pragma once

#include <string>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"

class CDisplayCondition;
class ZEBLayer;

// A named map: one view and an ordered list of layers, drawn from index 0 up so that later
// layers paint over earlier ones. The map owns its view and its layers; a layer whose owner
// word is set survives its removal and the map's end and stays its owner's.
class ZEB_API CGisMap : public ZEBGenericMP<CGisMap>, public ZEBObject {
public:
    // Copies the name (null reads as ""); takes the view over (null: a new view).
    CGisMap(const wchar_t* name, CDisplayCondition* view);
    ~CGisMap() override;
    CGisMap(const CGisMap&) = delete;
    CGisMap& operator=(const CGisMap&) = delete;

    const wchar_t* get_name() const { return m_name.c_str(); }
    CDisplayCondition* get_display_condition() const { return m_view; }
    int get_layer_count() const { return static_cast<int>(m_layers.size()); }
    // Null outside 0 .. count-1.
    ZEBLayer* get_layer(int index) const;
    // Appends and takes the layer over; returns its index. -1 (nothing taken) for null, a
    // layer already listed here or one that belongs to another map. A layer that is not
    // automatic makes the view dirty.
    int add_layer(ZEBLayer* layer);
    // Releases the layer at index and closes the gap; false outside the list.
    bool remove_layer(int index);
    // Moves the layer at from so that its index becomes to; false when either is outside.
    bool move_layer(int from, int to);
    // Straight-line distance in display units.
    double get_distance(_ZEB_POINT_D a, _ZEB_POINT_D b) const;

    // The map document (XML); defined by the map document component above the layers.
    bool save_rhv(const wchar_t* path);
    bool from_rhv(const wchar_t* path);

private:
    void mark_dirty_for(ZEBLayer* layer);

    std::wstring m_name;
    CDisplayCondition* m_view = nullptr;
    std::vector<ZEBLayer*> m_layers;
};
