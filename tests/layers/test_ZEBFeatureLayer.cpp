// Defaults and ownership rules of the layer interfaces, through a small in-test layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coordinates/CProjection.h"
#include "display/symbology/CFeatureLayerDrawCache.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CRender.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBFeatureLayer.h"
#include "layers/ZEBSpatialIndexEngine.h"

namespace {

// Shared by the three Counting types below, whose destructors each add one. A test has to zero it
// before it creates such objects, or it inherits the count of an earlier test.
int g_released = 0;

struct CountingRender : CRender {
    RenderType GetType() override { return RENDER_SIMPLE; }
    ~CountingRender() override { ++g_released; }
};
struct CountingProjection : CProjection {
    ~CountingProjection() override { ++g_released; }
};
struct CountingIndex : ZEBSpatialIndexEngine {
    ~CountingIndex() override { ++g_released; }
};

// A layer over a list of one-field rows.
class TextLayer : public ZEBFeatureLayer {
public:
    // The descriptor repeats what the field getters below return as constants: name "T", type 'C'.
    // Rows read m_field while callers ask the getters, so change both together.
    explicit TextLayer(std::vector<std::string> cells) : m_cells(std::move(cells)) {
        std::strcpy(m_field.name, "T");
        m_field.type = 'C';
        m_field.length = 8;
    }
    ZEBEnvlopeD get_envlope() override { return ZEBEnvlopeD(); }
    unsigned get_field_count() override { return 1; }
    char get_field_type(unsigned) override { return 'C'; }
    unsigned get_field_decimal(unsigned) override { return 0; }
    const char* get_field_name(unsigned) override { return "T"; }
    // Allocates a row for each call, which the caller must release. A later call blanks and
    // refills the buffer, so a text needed beyond it has to be copied first. An index at or past
    // the end gives null.
    ZEBDataRow* get_datarow(unsigned i) override {
        if (i >= m_cells.size()) return nullptr;
        // Rows share one buffer, as the file-backed layers' rows do.
        m_record.assign(9, ' ');
        // The nine blanks are the one-byte dBASE deletion flag followed by the 8-byte field.
        auto* row = new ZEBDbfRow(m_record.data(), m_record.size(), &m_field, 1);
        row->set_cell_string(0, m_cells[i].c_str());
        return row;
    }
    ZEBDataRow* new_row() override { return nullptr; }
    bool update_row(unsigned, ZEBDataRow*) override { return false; }
    // One past the last index that get_datarow accepts, so a scan up to this count meets every
    // cell.
    int GetGeometryCount() override { return static_cast<int>(m_cells.size()); }
    ZEBGeometry* get_geometry(unsigned) override { return nullptr; }
    int add_feature(ZEBGeometry*, ZEBDataRow*) override { return -1; }
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned, ZEBGeometry*) override { return false; }
    bool delete_feature(unsigned) override { return false; }
    void GetBound(double*) override {}

private:
    std::vector<std::string> m_cells;
    field_element m_field{};
    std::string m_record;
};

TEST(FeatureLayer, Defaults) {
    TextLayer layer({});
    EXPECT_EQ(layer.GetType(), LAYER_TYPE_FEATURE);
    EXPECT_EQ(layer.GetFeatureLayerType(), 0);
    EXPECT_EQ(layer.get_layer_geometry_type(), 0);
    EXPECT_EQ(layer.GetLabelIndex(), -1);
    EXPECT_TRUE(layer.GetSelectable());
    // Starts at 7 so that the 0 expected below proves the call wrote the count.
    int n = 7;
    EXPECT_EQ(layer.GetSelectedIds(n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(layer.GetIndexScale(), 0.5);
    EXPECT_FALSE(layer.GetAngleLock());
    EXPECT_EQ(layer.getProjection(), nullptr);
    EXPECT_EQ(layer.get_spatial_index_engine(), nullptr);
    EXPECT_EQ(layer.get_tqb_driver(), nullptr);
    // The render and both caches exist without any setter call, unlike the projection, index and
    // driver above, which stay null until set.
    ASSERT_NE(layer.GetRender(), nullptr);
    EXPECT_EQ(layer.GetRender()->GetType(), RENDER_SIMPLE);
    ASSERT_NE(layer.GetLabelCache(), nullptr);
    EXPECT_EQ(layer.GetLabelCache()->GetCount(), 0);
    ASSERT_NE(layer.GetFeatureLayerDrawCache(), nullptr);
    EXPECT_EQ(layer.GetFeatureLayerDrawCache()->GetCount(), 0);
    EXPECT_EQ(layer.GetFeatureLayerDrawCache()->owner_layer, &layer);
    EXPECT_TRUE(layer.GetVisible());
    EXPECT_FALSE(layer.GetLayerAuto());
    EXPECT_EQ(layer.GetMinScale(), 0);
    EXPECT_EQ(layer.GetName(), nullptr);
    EXPECT_EQ(layer.GetCaption(), nullptr);
    // TextLayer overrides none of these, so the base class answers success for each editing call.
    // The chain stops at the first false.
    EXPECT_TRUE(layer.begin_edit() && layer.save_edit() && layer.stop_edit(true) && layer.is_edit() &&
                layer.save_ids() && layer.compress());
    layer.SetAngleLock(true);
    EXPECT_TRUE(layer.GetAngleLock());
    layer.SetCaption("roads");
    EXPECT_STREQ(layer.GetCaption(), "roads");
    // The argument is the layer's own caption, so the setter must not free the old text before it
    // has taken the new.
    layer.SetCaption(layer.GetCaption());
    EXPECT_STREQ(layer.GetCaption(), "roads");
    layer.SetCaption(nullptr);
    EXPECT_EQ(layer.GetCaption(), nullptr);
}

TEST(FeatureLayer, SettersReleaseOnceAndIgnoreTheHeldObject) {
    g_released = 0;
    {
        TextLayer layer({});
        auto* r1 = new CountingRender;
        auto* r2 = new CountingRender;
        layer.SetRender(r1);
        // Setting the held render again must do nothing. Releasing it would raise the count to 1
        // and leave the layer with a dead pointer. The default render replaced by the first call
        // is not a counting one, so 0 is still right here.
        layer.SetRender(r1);
        EXPECT_EQ(g_released, 0);
        layer.SetRender(r2);
        // Only r1, the render just replaced, has been destroyed.
        EXPECT_EQ(g_released, 1);
        auto* p = new CountingProjection;
        layer.setProjection(p);
        layer.setProjection(layer.getProjection());
        auto* s = new CountingIndex;
        layer.set_spatial_index_engine(s);
        layer.set_spatial_index_engine(s);
        // Still 1: handing back the held projection and index released neither.
        EXPECT_EQ(g_released, 1);
        EXPECT_EQ(layer.getProjection(), p);
    }
    // The destructor released render r2, the projection and the index.
    EXPECT_EQ(g_released, 4);
}

TEST(FeatureLayer, Selection) {
    TextLayer layer({});
    int ids[3] = {4, 2, 9};
    layer.SetSelectedIds(ids, 3);
    int n = 0;
    int* own = layer.GetSelectedIds(n);
    // Handing the layer its own array keeps the ids.
    layer.SetSelectedIds(own, n);
    own = layer.GetSelectedIds(n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<int>(own, own + 3), std::vector<int>({4, 2, 9}));
    // The source lies inside the array the layer holds, so the ids must be copied before that
    // array is freed or overwritten. Two ids from index 1 of {4, 2, 9} give {2, 9}.
    layer.SetSelectedIds(own + 1, 2);
    own = layer.GetSelectedIds(n);
    EXPECT_EQ(std::vector<int>(own, own + n), std::vector<int>({2, 9}));
    // Switching selection off drops the ids, and switching it on again does not bring them back.
    layer.SetSelectable(false);
    EXPECT_EQ(layer.GetSelectedIdsCount(), 0);
    layer.SetSelectable(true);
    EXPECT_EQ(layer.GetSelectedIdsCount(), 0);
    layer.SetSelectedIds(ids, 0);
    EXPECT_EQ(layer.GetSelectedIdsCount(), 0);
}

// The result lists row indexes, not texts. For a, b, a, c, b, rows 0, 1 and 3 bring new texts
// while rows 2 and 4 repeat, giving {0, 1, 3}. In the third case " a" trims to "a" and repeats row
// 1.
TEST(FeatureLayer, GroupIdListKeepsTheFirstOfEachText) {
    struct Case {
        std::vector<std::string> cells;
        std::vector<int> ids;
    } cases[] = {
        {{"a", "a", "a"}, {0}},
        {{"a", "b", "a", "c", "b"}, {0, 1, 3}},
        {{"A", "a", " a"}, {0, 1}},  // case counts; blanks are trimmed
        {{}, {}},
    };
    for (auto& c : cases) {
        TextLayer layer(c.cells);
        // The extra slot keeps the buffer non-empty for the case without rows. Starting n at -1
        // shows that even this case must write a count.
        std::vector<int> ids(c.cells.size() + 1, -1);
        int n = -1;
        ASSERT_TRUE(layer.getGroupIdList(0, ids.data(), n));
        ids.resize(n);
        EXPECT_EQ(ids, c.ids);
    }
    TextLayer layer({"x"});
    int ids[2];
    int n = 42;
    // The only field is 0, so 1 and -1 lie just outside on either side. A refused call leaves the
    // caller's count alone.
    EXPECT_FALSE(layer.getGroupIdList(1, ids, n));
    EXPECT_FALSE(layer.getGroupIdList(-1, ids, n));
    EXPECT_EQ(n, 42);
}

}  // namespace
