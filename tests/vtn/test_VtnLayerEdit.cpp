// Edit sessions on VTN sets: the record index and moved-feature list bytes after every step of
// an edit script (read back by the test's own byte reader), the edited set exported and read by
// OGR, and refused edits on sound and damaged sets leaving every file byte for byte as it was.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VtnSetBuilder.h"
#include "VtnTestBytes.h"
#include "layers/ZEBBTree.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBShpGeometry.h"
#include "layers/ZEBTqbDriver.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

using LayerPtr = std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser>;
using GeomPtr = std::unique_ptr<ZEBGeometry, ZEBObjectReleaser>;
using RowPtr = std::unique_ptr<ZEBDataRow, ZEBObjectReleaser>;
using Pts = std::vector<std::pair<double, double>>;

// A shape record of one part built from points; the record is freed with the object.
class Shape {
public:
    Shape(int type, const Pts& pts) {
        ZEB_GEOMETRY_DEFINE d;
        d.type = type;
        unsigned count = unsigned(pts.size());
        d.count = 1;
        if (type % 10 != 1) d.point_counts = &count;
        unsigned long len = 0;
        unsigned char* blob = ZEBShpGeometry::create(d, len);
        g_.reset(new ZEBShpGeometry(blob, len));
        for (size_t k = 0; k < pts.size(); ++k) {
            g_->set_geometry_point_x(unsigned(k), pts[k].first);
            g_->set_geometry_point_y(unsigned(k), pts[k].second);
        }
        g_->math_bound();
    }
    ~Shape() { g_->clear(); }
    ZEBShpGeometry* get() { return g_.get(); }

private:
    std::unique_ptr<ZEBShpGeometry, ZEBObjectReleaser> g_;
};

// A blank row of the layer's table with its label set; the record is freed with the object.
class Row {
public:
    Row(ZEBVtnLayer& layer, const std::string& label) : r_(layer.new_row()) {
        if (r_) r_->set_cell_string(0, label.c_str());
    }
    ~Row() {
        if (r_) r_->clear();
    }
    ZEBDataRow* get() { return r_.get(); }

private:
    RowPtr r_;
};

// Three lines: 0 touches the minimum bounds, 1 lies inside, 2 touches the maximum.
BuiltSet three_lines(const std::string& dir, const std::string& stem = "s") {
    SetSpec s;
    s.type = 13;
    s.levels = 2;
    auto line = [](double x0, double y0, double x1, double y1) {
        BFeature f;
        f.parts.push_back(BPart{2, {vp(x0, y0), vp(x1, y1)}, 0});
        return f;
    };
    s.features = {line(0, 0, 1, 1), line(2, 2, 3, 3), line(4, 4, 5, 5)};
    s.labels = {"a", "b", "c"};
    return build_set(dir, stem, s);
}

// What the test's own reader sees in the record index and the moved-feature list.
struct IndexView {
    int count = 0;
    std::array<double, 4> bounds{};  // min x, min y, max x, max y
    std::vector<int> flags, feature_of_record;
    std::vector<std::array<int32_t, 3>> entries;
    std::vector<int> moved;
    int uqa_records = 0;
};

IndexView read_index(const std::string& stem_path, int n) {
    IndexView v;
    const auto z = slurp(stem_path + ".ZUM");
    if (z.size() < 64) return v;
    v.count = rd_i32(&z[12]);
    v.bounds = {rd_f64(&z[16]), rd_f64(&z[24]), rd_f64(&z[40]), rd_f64(&z[48])};
    for (int r = 0; r < n; ++r) {
        v.flags.push_back(z[size_t(64 + r)]);
        v.feature_of_record.push_back(rd_i32(&z[size_t(64 + n + 12 * r + 8)]));
    }
    for (int i = 0; i < v.count && size_t(64 + 13 * n + 9 * (i + 1)) <= z.size(); ++i) {
        const unsigned char* e = &z[size_t(64 + 13 * n + 9 * i)];
        v.entries.push_back({rd_i32(e), rd_i32(e + 4), e[8]});
    }
    const auto x = slurp(stem_path + ".xfy");
    if (x.size() >= 4)
        for (int k = 0; k < rd_i32(&x[0]) && size_t(8 + 4 * k) <= x.size(); ++k) v.moved.push_back(rd_i32(&x[size_t(4 + 4 * k)]));
    const auto j = slurp(stem_path + ".jyb");
    if (j.size() >= 100) v.uqa_records = int((j.size() - 100) / 8);
    return v;
}

// The layer's view: the first vertex and the label of every feature.
std::vector<std::pair<Pts, std::string>> read_view(ZEBVtnLayer& layer) {
    std::vector<std::pair<Pts, std::string>> out;
    for (int i = 0; i < layer.GetGeometryCount(); ++i) {
        Pts pts;
        {
            GeomPtr g(layer.get_geometry(unsigned(i)));
            for (unsigned k = 0; g && k < g->get_geometry_point_count(); ++k)
                pts.push_back({g->get_geometry_point_x(k), g->get_geometry_point_y(k)});
        }
        RowPtr row(layer.get_datarow(unsigned(i)));
        const char* label = row ? row->get_cell_string(0) : nullptr;
        out.push_back({pts, label ? label : "<null>"});
    }
    return out;
}

std::map<std::string, std::vector<unsigned char>> snapshot(const std::string& dir) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path().string());
    return files;
}

enum class Op { Add, Geometry, Cells, Delete };
struct Step {
    Op op;
    unsigned i;
    Pts pts;
    std::string label;
    int result;  // add: the new index; else 1 for true
    // Expected afterwards.
    std::vector<int> flags, feature_of_record;
    std::vector<std::array<int32_t, 3>> entries;
    std::vector<int> moved;
    std::array<double, 4> bounds;
    int uqa_records;
    std::vector<std::pair<Pts, std::string>> view;
};
struct Script {
    const char* name;
    std::vector<Step> steps;
};

const Pts kA = {{0, 0}, {1, 1}}, kB = {{2, 2}, {3, 3}}, kC = {{4, 4}, {5, 5}};

}  // namespace

// Oracle: the expected column bytes are worked out by hand from the file layout; the test reads
// them with its own byte reader after each step and again through a layer opened afresh.
TEST(VtnLayerEdit, ScriptsLeaveTheIndexAndListAsLaidOut) {
    const Pts kD = {{6, 6}, {7, 8}}, kB2 = {{2.5, 2.5}, {3, 3}}, kB3 = {{2.2, 2.2}, {2.4, 2.4}};
    const std::vector<Script> scripts = {
        {"add",
         {{Op::Add, 0, kD, "d", 3, {0, 0, 0}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 3, 1}}, {3},
           {0, 0, 7, 8}, 1, {{kA, "a"}, {kB, "b"}, {kC, "c"}, {kD, "d"}}}}},
        {"update twice lists once",
         {{Op::Geometry, 1, kB2, "", 1, {0, 1, 0}, {0, 1, 2}, {{0, 0, 0}, {0, 1, 1}, {2, 2, 0}}, {1}, {0, 0, 5, 5}, 1,
           {{kA, "a"}, {kB2, "b"}, {kC, "c"}}},
          {Op::Geometry, 1, kB3, "", 1, {0, 1, 0}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 0}}, {1}, {0, 0, 5, 5}, 2,
           {{kA, "a"}, {kB3, "b"}, {kC, "c"}}}}},
        {"cells",
         {{Op::Cells, 1, {}, "z", 1, {0, 0, 0}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, {}, {0, 0, 5, 5}, 0,
           {{kA, "a"}, {kB, "z"}, {kC, "c"}}}}},
        {"delete 0 orphans row 0",
         {{Op::Delete, 0, {}, "", 1, {1, 0, 0}, {0, 0, 1}, {{1, 1, 0}, {2, 2, 0}}, {}, {2, 2, 5, 5}, 0,
           {{kB, "b"}, {kC, "c"}}}}},
        {"delete interior keeps the bounds",
         {{Op::Delete, 1, {}, "", 1, {0, 1, 0}, {0, 1, 1}, {{0, 0, 0}, {2, 2, 0}}, {}, {0, 0, 5, 5}, 0,
           {{kA, "a"}, {kC, "c"}}}}},
        {"delete down to empty bounds",
         {{Op::Delete, 2, {}, "", 1, {0, 0, 1}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 0}}, {}, {0, 0, 3, 3}, 0,
           {{kA, "a"}, {kB, "b"}}},
          {Op::Delete, 1, {}, "", 1, {0, 1, 1}, {0, 1, 1}, {{0, 0, 0}}, {}, {0, 0, 1, 1}, 0, {{kA, "a"}}},
          {Op::Delete, 0, {}, "", 1, {1, 1, 1}, {0, 0, 0}, {}, {}, {0, 0, -1, -1}, 0, {}}}},
        {"moved features renumbered",
         {{Op::Add, 0, kD, "d", 3, {0, 0, 0}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 3, 1}}, {3},
           {0, 0, 7, 8}, 1, {{kA, "a"}, {kB, "b"}, {kC, "c"}, {kD, "d"}}},
          {Op::Geometry, 1, kB2, "", 1, {0, 1, 0}, {0, 1, 2}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 0}, {0, 3, 1}}, {3, 1},
           {0, 0, 7, 8}, 2, {{kA, "a"}, {kB2, "b"}, {kC, "c"}, {kD, "d"}}},
          {Op::Delete, 0, {}, "", 1, {1, 1, 0}, {0, 0, 1}, {{1, 1, 1}, {2, 2, 0}, {0, 3, 1}}, {2, 0},
           {2.5, 2.5, 7, 8}, 2, {{kB2, "b"}, {kC, "c"}, {kD, "d"}}},
          {Op::Delete, 2, {}, "", 1, {1, 1, 0}, {0, 0, 1}, {{1, 1, 1}, {2, 2, 0}}, {0}, {2.5, 2.5, 5, 5}, 2,
           {{kB2, "b"}, {kC, "c"}}}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const std::string dir = fresh_test_dir("vtnedit");
        const BuiltSet set = three_lines(dir);
        const std::string stem = dir + "/s";
        {
            LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
            ASSERT_TRUE(layer);
            ASSERT_TRUE(layer->begin_edit());
            // A never-edited set gets an empty list and a pair of the set's shape type.
            EXPECT_EQ(slurp(stem + ".xfy"), (std::vector<unsigned char>{0, 0, 0, 0}));
            const auto jyb = slurp(stem + ".jyb");
            ASSERT_EQ(jyb.size(), 100u);
            EXPECT_EQ(rd_i32(&jyb[32]), 13);
            EXPECT_EQ(slurp(stem + ".uqa").size(), 100u);
            for (size_t k = 0; k < script.steps.size(); ++k) {
                const Step& st = script.steps[k];
                SCOPED_TRACE("step " + std::to_string(k));
                int got = 0;
                switch (st.op) {
                    case Op::Add: {
                        Shape g(13, st.pts);
                        Row r(*layer, st.label);
                        got = layer->add_feature(g.get(), r.get());
                        break;
                    }
                    case Op::Geometry: {
                        Shape g(13, st.pts);
                        got = layer->update_geometry(st.i, g.get());
                        break;
                    }
                    case Op::Cells: {
                        Row r(*layer, st.label);
                        got = layer->update_row(st.i, r.get());
                        break;
                    }
                    case Op::Delete: got = layer->delete_feature(st.i); break;
                }
                EXPECT_EQ(got, st.result);
                const IndexView v = read_index(stem, 3);
                EXPECT_EQ(v.count, int(st.view.size()));
                EXPECT_EQ(v.flags, st.flags);
                EXPECT_EQ(v.feature_of_record, st.feature_of_record);
                EXPECT_EQ(v.entries, st.entries);
                EXPECT_EQ(v.moved, st.moved);
                EXPECT_EQ(v.bounds, st.bounds);
                EXPECT_EQ(v.uqa_records, st.uqa_records);
                EXPECT_EQ(read_view(*layer), st.view);
                double b[4];
                layer->GetBound(b);
                EXPECT_EQ((std::array<double, 4>{b[0], b[1], b[2], b[3]}), st.bounds);
            }
            EXPECT_TRUE(layer->save_edit());
            EXPECT_TRUE(layer->stop_edit(false));
            EXPECT_FALSE(layer->is_edit());
            EXPECT_EQ(read_view(*layer), script.steps.back().view);
        }
        // The main file is never written; a later layer sees the edits.
        EXPECT_EQ(slurp(set.gsf), set.gsf_bytes);
        LayerPtr again(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(again);
        EXPECT_EQ(read_view(*again), script.steps.back().view);
        std::filesystem::remove_all(dir);
    }
}

// Oracle: OGR reads the shapefile exported from the edited set, and the uqa/jyb pair itself as
// a shapefile.
TEST(VtnLayerEdit, EditedSetExportsAsOgrReadsIt) {
    const std::string dir = fresh_test_dir("vtnedit");
    const BuiltSet set = three_lines(dir);
    {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->begin_edit());
        Shape added(13, {{6, 6}, {7, 7}, {8, 6}});
        Row d(*layer, "d");
        ASSERT_EQ(layer->add_feature(added.get(), d.get()), 3);
        Shape moved(13, {{2.5, 2.5}, {3, 3}});
        ASSERT_TRUE(layer->update_geometry(1, moved.get()));
        Row z(*layer, "z");
        ASSERT_TRUE(layer->update_row(2, z.get()));
        ASSERT_TRUE(layer->delete_feature(0));
        ASSERT_TRUE(layer->stop_edit(true));
    }
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    ZEBVtnConvertEngine engine;
    const std::string out = dir + "/out.shp";
    ASSERT_TRUE(engine.export_shapefile(layer.get(), out.c_str(), nullptr, nullptr));

    GDALAllRegister();
    auto read_all = [](const std::string& path) {
        std::vector<std::pair<std::string, std::string>> got;
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
        if (ds == nullptr) return got;
        OGRLayer* l = ds->GetLayer(0);
        for (auto& f : *l) {
            OGRGeometry* g = f->GetGeometryRef();
            std::string wkt = "<none>";
            if (g) {
                g->flattenTo2D();
                wkt = g->exportToWkt();
            }
            const int label = f->GetFieldIndex("LABEL");
            got.push_back({wkt, label >= 0 ? f->GetFieldAsString(label) : ""});
        }
        GDALClose(ds);
        return got;
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"LINESTRING (2.5 2.5,3 3)", "b"}, {"LINESTRING (4 4,5 5)", "z"}, {"LINESTRING (6 6,7 7,8 6)", "d"}};
    EXPECT_EQ(read_all(out), expected);

    // The geometry records are a valid shapefile of the set's type holding both new records.
    ASSERT_EQ(::symlink((dir + "/s.uqa").c_str(), (dir + "/pair.shp").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/s.jyb").c_str(), (dir + "/pair.shx").c_str()), 0);
    GDALDataset* pair = GDALDataset::Open((dir + "/pair.shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(pair, nullptr);
    OGRLayer* pl0 = pair->GetLayer(0);
    EXPECT_EQ(wkbFlatten(pl0->GetGeomType()), wkbLineString);
    EXPECT_EQ(pl0->GetFeatureCount(), 2);
    GDALClose(pair);
    std::filesystem::remove_all(dir);
}

// An empty set takes features, and side files of upper-case names are used as they are.
TEST(VtnLayerEdit, EmptySetAndUpperCaseSideFiles) {
    const std::string dir = fresh_test_dir("vtnedit");
    field_element f[1] = {};
    std::strcpy(f[0].name, "LABEL");
    f[0].type = 'C';
    f[0].length = 8;
    const std::string gsf = dir + "/e.gsf";
    ASSERT_TRUE(ZEBVtnLayer::create_vtnfile(gsf.c_str(), 3, f, 1, 126, 12, 26, false));
    {
        LayerPtr layer(ZEBVtnLayer::open(gsf.c_str()));
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->begin_edit());
        Shape g(13, {{1, 2}, {3, 4}});
        Row r(*layer, "x");
        EXPECT_EQ(layer->add_feature(g.get(), r.get()), 0);
        EXPECT_TRUE(layer->stop_edit(false));
    }
    for (const auto& [lower, upper] : std::map<std::string, std::string>{{"uqa", "UQA"}, {"jyb", "JYB"}, {"xfy", "XFY"}})
        std::filesystem::rename(dir + "/e." + lower, dir + "/e." + upper);
    {
        LayerPtr layer(ZEBVtnLayer::open(gsf.c_str()));
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->begin_edit());
        Shape g(13, {{5, 6}, {7, 8}});
        Row r(*layer, "y");
        EXPECT_EQ(layer->add_feature(g.get(), r.get()), 1);
        EXPECT_TRUE(layer->delete_feature(0));
        EXPECT_TRUE(layer->stop_edit(false));
    }
    const auto files = snapshot(dir);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"e.HWC", "e.JYB", "e.UQA", "e.XFY", "e.ZUM", "e.gsf"}));
    // One entry left, 0 (the former 1); the slot behind it keeps its old bytes.
    EXPECT_EQ(files.at("e.XFY"), (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(files.at("e.JYB").size(), 116u);
    LayerPtr layer(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_EQ(read_view(*layer), (std::vector<std::pair<Pts, std::string>>{{{{5, 6}, {7, 8}}, "y"}}));
    std::filesystem::remove_all(dir);
}

// A feature stored without parts has no box: deleting it leaves the bounds alone.
TEST(VtnLayerEdit, DeletingAFeatureWithoutPartsKeepsTheBounds) {
    const std::string dir = fresh_test_dir("vtnedit");
    SetSpec s;
    s.type = 13;
    s.features = {BFeature{}, BFeature{{BPart{2, {vp(0, 0), vp(4, 4)}, 0}}, -1}};
    s.labels = {"empty", "line"};
    const BuiltSet set = build_set(dir, "s", s);
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->begin_edit());
    EXPECT_TRUE(layer->delete_feature(0));
    const IndexView v = read_index(dir + "/s", 2);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.bounds, (std::array<double, 4>{0, 0, 4, 4}));
    EXPECT_EQ(read_view(*layer), (std::vector<std::pair<Pts, std::string>>{{{{0, 0}, {4, 4}}, "line"}}));
    std::filesystem::remove_all(dir);
}

namespace {

void patch_i32(const std::string& path, size_t at, int32_t v) {
    auto b = slurp(path);
    ASSERT_GE(b.size(), at + 4);
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(uint32_t(v) >> (8 * k));
    write_bytes(path, b);
}

struct Refusal {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    bool session;
    // True when any of its edits was taken.
    std::function<bool(ZEBVtnLayer&)> edit;
};

bool outside_session(ZEBVtnLayer& l) {
    Shape g(13, {{9, 9}, {10, 10}});
    unsigned long len = 0;
    void* raw = ZEBDbfRow::create(l.get_table()->get_fields(), l.get_table()->get_field_count(), len);
    ZEBDbfRow row(raw, len, l.get_table()->get_fields(), l.get_table()->get_field_count());
    const bool any = l.add_feature(g.get(), &row) >= 0 || l.update_geometry(0, g.get()) || l.update_row(0, &row) ||
                     l.delete_feature(0) || l.new_row() != nullptr || l.add_point(0, 1, 1, 0);
    row.clear();
    return any;
}

}  // namespace

// Oracle: the set's files byte for byte before and after. Damaged sets run under the sanitizer
// build with the rest: a refusal, never a read or write out of place.
TEST(VtnLayerEdit, RefusedEditsLeaveEveryFileAsItWas) {
    const int col3 = 64 + 13 * 3;
    auto none = [](const std::string&) {};
    auto geometry = [](unsigned i, int type, Pts pts) {
        return [=](ZEBVtnLayer& l) {
            Shape g(type, pts);
            return l.update_geometry(i, g.get());
        };
    };
    auto add = [](int type, Pts pts) {
        return [=](ZEBVtnLayer& l) {
            Shape g(type, pts);
            Row r(l, "n");
            return l.add_feature(g.get(), r.get()) >= 0;
        };
    };
    const std::vector<Refusal> cases = {
        {"outside a session", none, false, outside_session},
        {"update_geometry at the count", none, true, geometry(3, 13, {{9, 9}, {10, 10}})},
        {"update_geometry far past the count", none, true, geometry(1000, 13, {{9, 9}, {10, 10}})},
        {"delete and cells past the count", none, true,
         [](ZEBVtnLayer& l) {
             Row r(l, "n");
             return l.delete_feature(3) || l.update_row(3, r.get()) || l.add_point(0, 1, 1, 0);
         }},
        {"a point into a line set", none, true, add(11, {{9, 9}})},
        {"a polygon replacing a line", none, true, geometry(0, 15, {{0, 0}, {0, 1}, {1, 1}, {0, 0}})},
        {"a line without z into a line z set", none, true, add(3, {{9, 9}, {10, 10}})},
        {"a row of another table's length", none, true,
         [](ZEBVtnLayer& l) {
             Shape g(13, {{9, 9}, {10, 10}});
             std::vector<unsigned char> raw(5, ' ');
             ZEBDbfRow row(raw.data(), raw.size(), nullptr, 0);
             return l.add_feature(g.get(), &row) >= 0 || l.update_row(0, &row);
         }},
        {"a second begin_edit", none, true, [](ZEBVtnLayer& l) { return l.begin_edit(); }},
        {"geometry record past the records", [&](const std::string& d) { patch_i32(d + "/s.ZUM", col3 + 9, 99); },
         true, [&](ZEBVtnLayer& l) { return geometry(1, 13, {{9, 9}, {10, 10}})(l) || l.delete_feature(1); }},
        {"negative geometry record", [&](const std::string& d) { patch_i32(d + "/s.ZUM", col3 + 9, -7); }, true,
         [&](ZEBVtnLayer& l) { return geometry(1, 13, {{9, 9}, {10, 10}})(l) || l.delete_feature(1); }},
        {"row past the table", [&](const std::string& d) { patch_i32(d + "/s.ZUM", col3 + 9 + 4, 50); }, true,
         [](ZEBVtnLayer& l) {
             Row r(l, "n");
             return l.update_row(1, r.get());
         }},
        {"no table", [](const std::string& d) { std::filesystem::remove(d + "/s.HWC"); }, false,
         [](ZEBVtnLayer& l) { return l.begin_edit(); }},
        {"a uqa without its jyb", [](const std::string& d) { write_bytes(d + "/s.uqa", std::vector<unsigned char>(100)); },
         false, [](ZEBVtnLayer& l) { return l.begin_edit(); }},
        {"features in uqa records that are gone",
         [&](const std::string& d) {
             auto z = slurp(d + "/s.ZUM");
             z[size_t(col3 + 9 + 8)] = 1;
             write_bytes(d + "/s.ZUM", z);
         },
         false, [](ZEBVtnLayer& l) { return l.begin_edit(); }},
        {"geometry records of another shape type",
         [](const std::string& d) { ASSERT_TRUE(ZEBShpFile::create_shapefile((d + "/s.gsf").c_str(), 15, true, "uqa", "jyb")); },
         false, [](ZEBVtnLayer& l) { return l.begin_edit(); }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fresh_test_dir("vtnedit");
        const BuiltSet set = three_lines(dir);
        c.damage(dir);
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        if (c.session) ASSERT_TRUE(layer->begin_edit());
        const auto before = snapshot(dir);
        const auto view = read_view(*layer);
        EXPECT_FALSE(c.edit(*layer));
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_EQ(read_view(*layer), view);
        EXPECT_TRUE(layer->stop_edit(false));
        EXPECT_EQ(snapshot(dir), before);
        std::filesystem::remove_all(dir);
    }
}

// A set the user may not write opens no session, and nothing is created beside it.
TEST(VtnLayerEdit, ReadOnlySetOpensNoSession) {
    const std::string dir = fresh_test_dir("vtnedit");
    const BuiltSet set = three_lines(dir);
    const auto before = snapshot(dir);
    auto attempt = [&]() {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        if (!layer) return 2;
        if (layer->begin_edit() || layer->is_edit()) return 1;
        Shape g(13, {{9, 9}, {10, 10}});
        return layer->update_geometry(0, g.get()) || layer->delete_feature(0) ? 1 : 0;
    };
    if (::geteuid() == 0) {
        // Root writes any file: the attempt runs as an unprivileged user in a child process.
        ::chmod(dir.c_str(), 0755);
        for (const auto& [name, bytes] : before) ::chmod((dir + "/" + name).c_str(), 0644);
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
                std::_Exit(attempt());
            },
            ::testing::ExitedWithCode(0), "");
    } else {
        for (const auto& [name, bytes] : before) ::chmod((dir + "/" + name).c_str(), 0444);
        ::chmod(dir.c_str(), 0555);
        EXPECT_EQ(attempt(), 0);
        ::chmod(dir.c_str(), 0755);
    }
    EXPECT_EQ(snapshot(dir), before);
    std::filesystem::remove_all(dir);
}

// Damaged records that do not stop a session: a whole record placed past the main file and a
// replaced geometry cut off the uqa file read as no geometry, and such features can still be
// replaced and deleted (run under the sanitizer build too).
TEST(VtnLayerEdit, UnreadableGeometriesCanStillBeEdited) {
    const std::string dir = fresh_test_dir("vtnedit");
    const BuiltSet set = three_lines(dir);
    patch_i32(set.zum, 64 + 3 + 12 * 2, 1000000);
    {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        EXPECT_EQ(GeomPtr(layer->get_geometry(2)), nullptr);
        ASSERT_TRUE(layer->begin_edit());
        Shape g(13, {{2.5, 2.5}, {3, 3}});
        ASSERT_TRUE(layer->update_geometry(1, g.get()));
        ASSERT_TRUE(layer->stop_edit(false));
    }
    // The replaced geometry of feature 1 is cut off its file.
    std::filesystem::resize_file(dir + "/s.uqa", 100);
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    EXPECT_EQ(GeomPtr(layer->get_geometry(1)), nullptr);
    ASSERT_TRUE(layer->begin_edit());
    // Neither box is known: the bounds stay.
    EXPECT_TRUE(layer->delete_feature(2));
    EXPECT_TRUE(layer->delete_feature(1));
    const IndexView v = read_index(dir + "/s", 3);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.flags, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(v.moved, std::vector<int>{});
    EXPECT_EQ(v.bounds, (std::array<double, 4>{0, 0, 5, 5}));
    EXPECT_EQ(read_view(*layer), (std::vector<std::pair<Pts, std::string>>{{kA, "a"}}));
    std::filesystem::remove_all(dir);
}

// A write that fails half way through an edit: every index and list byte written before it is
// taken back. The file size limit lets the new record reach the uqa file and stops the write of
// column 3, which lies further into the record index than the flag and the list entry.
TEST(VtnLayerEdit, AFailedWriteTakesTheEditBack) {
    const std::string dir = fresh_test_dir("vtnedit");
    SetSpec s;
    s.type = 13;
    for (int k = 0; k < 20; ++k) {
        BFeature f;
        f.parts.push_back(BPart{2, {vp(k, 0), vp(k, 1)}, 0});
        s.features.push_back(f);
        s.labels.push_back("f" + std::to_string(k));
    }
    const BuiltSet set = build_set(dir, "s", s);
    {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->begin_edit());
        ASSERT_TRUE(layer->stop_edit(false));
    }
    const auto zum = slurp(set.zum), xfy = slurp(dir + "/s.xfy");
    ASSERT_GT(64 + 13 * 20, 300);
    auto attempt = [&]() {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        if (!layer || !layer->begin_edit()) return 2;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 300;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        Shape g(13, {{5, 5}, {6, 6}});
        return layer->update_geometry(5, g.get()) ? 1 : 0;
    };
    EXPECT_EXIT(std::_Exit(attempt()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(slurp(set.zum), zum);
    EXPECT_EQ(slurp(dir + "/s.xfy"), xfy);
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    GeomPtr g(layer->get_geometry(5));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->get_geometry_point_x(0), 5);
    EXPECT_EQ(g->get_geometry_point_y(1), 1);
    std::filesystem::remove_all(dir);
}

// Oracle: the same query answered by a scan of the rows. An attribute index built before a
// session no longer matches the rows it changes, so the session drops it.
TEST(VtnLayerEdit, BeginDropsTheAttributeIndexSoQueriesSeeTheEdits) {
    const std::string dir = fresh_test_dir("vtnedit");
    const BuiltSet set = three_lines(dir);
    {
        LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
        ASSERT_TRUE(layer);
        std::unique_ptr<ZEBTqbDriver, ZEBObjectReleaser> tqb(
            ZEBTqbDriver::create_tqb_driver((dir + "/s.tqb").c_str(), 1, true));
        ASSERT_TRUE(tqb);
        ASSERT_GE(ZEBBTreeTqb::build_field_index(layer.get(), 0, tqb.get(), 4), 0);
    }
    auto query = [](ZEBVtnLayer& layer, const wchar_t* expr) {
        std::vector<int> ids(size_t(layer.GetGeometryCount()) + 1, -1);
        int n = -1;
        std::wstring text = expr;
        if (!layer.SearchBySQL(text.data(), ids.data(), n)) return std::vector<int>{-2};
        ids.resize(size_t(n));
        return ids;
    };
    LayerPtr layer(ZEBVtnLayer::open(set.gsf.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_NE(layer->get_tqb_driver(), nullptr);
    EXPECT_EQ(query(*layer, L"LABEL = 'b'"), std::vector<int>{1});
    ASSERT_TRUE(layer->begin_edit());
    EXPECT_EQ(layer->get_tqb_driver(), nullptr);
    EXPECT_FALSE(pl::file_exists(dir + "/s.tqb"));
    Row z(*layer, "z");
    ASSERT_TRUE(layer->update_row(1, z.get()));
    EXPECT_EQ(query(*layer, L"LABEL = 'b'"), std::vector<int>{});
    EXPECT_EQ(query(*layer, L"LABEL = 'z'"), std::vector<int>{1});
    ASSERT_TRUE(layer->stop_edit(true));
    EXPECT_EQ(query(*layer, L"LABEL = 'z'"), std::vector<int>{1});
    std::filesystem::remove_all(dir);
}
