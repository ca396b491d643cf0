// Sets written by the VTN writer from the sample shapefiles, read back through the layer and
// compared with OGR's reading of the source: count, type, fields, cells, extent and every
// vertex of every part.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "VtnSetBuilder.h"
#include "vtn/ZEBVtnLayer.h"

using namespace vtntest;

namespace {

using Part = std::vector<std::pair<double, double>>;

// Flattens a geometry into a plain list of parts, one per ring, line or point. The type is reduced
// to its 2D form first, so Z variants take the same branches. A multi-polygon of two polygons, one
// of them with a hole, gives three parts. Other types add nothing.
void ogr_parts(const OGRGeometry* g, std::vector<Part>& out) {
    const auto t = wkbFlatten(g->getGeometryType());
    auto add = [&](const OGRSimpleCurve* c) {
        Part p;
        for (int i = 0; i < c->getNumPoints(); ++i) p.push_back({c->getX(i), c->getY(i)});
        out.push_back(p);
    };
    if (t == wkbPolygon) {
        for (const OGRLinearRing* r : g->toPolygon()) add(r);
    } else if (t == wkbLineString) {
        add(g->toLineString());
    } else if (t == wkbPoint) {
        out.push_back({{g->toPoint()->getX(), g->toPoint()->getY()}});
    } else if (OGR_GT_IsSubClassOf(t, wkbGeometryCollection)) {
        // The multi types count as subclasses of a collection, so one recursive branch handles
        // them member by member.
        for (const OGRGeometry* m : g->toGeometryCollection()) ogr_parts(m, out);
    }
}

// Mirrors ogr_parts so that both lists can be compared directly: types 11 and 18 give one
// single-vertex part per point, the others one part per segment. Z is left out on both sides. The
// geometry must not be null.
std::vector<Part> layer_parts(ZEBGeometry* g) {
    std::vector<Part> out;
    const unsigned type = g->get_type();
    if (type == 11 || type == 18) {
        for (unsigned p = 0; p < g->get_geometry_point_count(); ++p)
            out.push_back({{g->get_geometry_point_x(p), g->get_geometry_point_y(p)}});
        return out;
    }
    for (unsigned s = 0; s < g->get_geometry_segment_count(); ++s) {
        Part p;
        for (unsigned k = 0; k < g->get_geometry_segment_point_count(s); ++k)
            p.push_back({g->get_geometry_segment_point_x(s, k), g->get_geometry_segment_point_y(s, k)});
        out.push_back(p);
    }
    return out;
}

// Null and all-blank text both give an empty string. For "  12 " the first non-blank is at 2 and
// the last at 3, so two characters are kept. The early return is needed because an all-blank text
// has no position to cut from.
std::string trimmed(const char* s) {
    std::string t = s ? s : "";
    const auto a = t.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return t.substr(a, t.find_last_not_of(' ') - a + 1);
}

// The ASSERT macros return from this function only, so after a failure the calling test goes on
// with its next level count.
void check_round_trip(const std::string& shp, int levels, unsigned expected_type) {
    const std::string dir = fresh_test_dir("vtnround");
    const std::string gsf = dir + "/set.gsf";
    ASSERT_TRUE(write_vtn_set(shp, gsf, levels));
    std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> layer(ZEBVtnLayer::open(gsf.c_str(), false));
    ASSERT_TRUE(layer);

    GDALAllRegister();
    // The set keeps the table's bytes as they are: OGR must not recode them.
    const char* const raw[] = {"ENCODING=", nullptr};
    GDALDataset* ds =
        static_cast<GDALDataset*>(GDALOpenEx(shp.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, raw, nullptr));
    ASSERT_NE(ds, nullptr);
    OGRLayer* src = ds->GetLayer(0);
    OGRFeatureDefn* defn = src->GetLayerDefn();

    ASSERT_EQ(layer->GetGeometryCount(), int(src->GetFeatureCount()));
    EXPECT_EQ(unsigned(layer->get_layer_geometry_type()), expected_type);
    ASSERT_EQ(int(layer->get_field_count()), defn->GetFieldCount());
    for (int f = 0; f < defn->GetFieldCount(); ++f)
        EXPECT_STREQ(layer->get_field_name(unsigned(f)), defn->GetFieldDefn(f)->GetNameRef());

    OGREnvelope extent;
    ASSERT_EQ(src->GetExtent(&extent), OGRERR_NONE);
    const ZEBEnvlopeD env = layer->get_envlope();
    EXPECT_TRUE(env.valid);
    // The extent may differ by the few last-place units EXPECT_DOUBLE_EQ allows, whereas the
    // vertices further down must match exactly.
    EXPECT_DOUBLE_EQ(env.minx, extent.MinX);
    EXPECT_DOUBLE_EQ(env.maxx, extent.MaxX);
    EXPECT_DOUBLE_EQ(env.miny, extent.MinY);
    EXPECT_DOUBLE_EQ(env.maxy, extent.MaxY);

    // Reading restarts at the first feature because i, counted alongside, is used as the layer's
    // index. The comparison depends on the set keeping the source's order.
    src->ResetReading();
    unsigned i = 0;
    // Mismatches are counted instead of asserted one by one, so a single run covers every feature
    // and cell and reports totals.
    int cell_mismatches = 0, geometry_mismatches = 0;
    while (OGRFeature* feat = src->GetNextFeature()) {
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(layer->get_datarow(i));
        ASSERT_TRUE(row) << i;
        for (int f = 0; f < defn->GetFieldCount(); ++f) {
            // The row gives back the table's padded text, so the blanks are trimmed before
            // comparing.
            const std::string cell = trimmed(row->get_cell_string(unsigned(f)));
            const OGRFieldType t = defn->GetFieldDefn(f)->GetType();
            if (!feat->IsFieldSetAndNotNull(f)) {
                // A field that is null in the source must be blank in the set. The comparison
                // yields 0 or 1, which is added to the count.
                cell_mismatches += !cell.empty();
            } else if (t == OFTString) {
                cell_mismatches += cell != feat->GetFieldAsString(f);
            } else {
                // Numbers are compared as values, not as text, so different spellings such as 5
                // and 5.000 agree.
                cell_mismatches += std::strtod(cell.c_str(), nullptr) != feat->GetFieldAsDouble(f);
            }
        }
        row.reset();

        std::vector<Part> want;
        // A source feature without geometry would leave want empty, yet the next assertion still
        // demands a geometry from the layer. The samples passed in must therefore have a shape for
        // each feature.
        if (const OGRGeometry* g = feat->GetGeometryRef()) ogr_parts(g, want);
        std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> got(layer->get_geometry(i));
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(got->get_type(), expected_type);
        std::vector<Part> have = layer_parts(got.get());
        // OGR regroups the rings of a multi-polygon; the set keeps the record's order.
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        // After sorting, the order of the parts no longer matters, but the order of vertices
        // within a part does. A ring that was reversed or started at another vertex would count as
        // a mismatch.
        if (have != want) {
            ++geometry_mismatches;
            ADD_FAILURE() << "feature " << i << ": " << have.size() << " parts, OGR " << want.size();
        }
        OGRFeature::DestroyFeature(feat);
        ++i;
    }
    EXPECT_EQ(cell_mismatches, 0);
    EXPECT_EQ(geometry_mismatches, 0);
    // By now i equals the number of features, so this asks for the first index past the end.
    EXPECT_EQ(layer->get_geometry(i), nullptr);
    GDALClose(ds);
}

std::string sample(const char* name) {
    return std::string(QUENDEL_SOURCE_DIR) + "/data/naturalearth/" + name + ".shp";
}

}  // namespace

TEST(VtnLayerRoundTrip, SamplePolygonsReadBackLikeTheSource) {
    // The level count may change how the set is stored but not what is read back, so the same
    // check must pass for each value.
    for (int levels : {1, 3, 6}) {
        SCOPED_TRACE(levels);
        check_round_trip(sample("naturalearth_lowres"), levels, 15);
    }
}

TEST(VtnLayerRoundTrip, SamplePointsReadBackLikeTheSource) {
    for (int levels : {1, 3, 6}) {
        SCOPED_TRACE(levels);
        check_round_trip(sample("naturalearth_cities"), levels, 11);
    }
}

// Lines keep x, y and z; the writer drops consecutive repeats of a vertex.
TEST(VtnLayerRoundTrip, LinesKeepTheirZValues) {
    const std::string dir = fresh_test_dir("vtnlines");
    const std::string shp = dir + "/lines.shp";
    // The first line repeats the vertex (1 1 2), so three of its four vertices should remain. The
    // second has two parts of different length, and the third starts at a negative x.
    const char* wkts[] = {"LINESTRING Z (0 0 1,1 1 2,1 1 2,2 0 3)",
                          "MULTILINESTRING Z ((5 5 0,6 6 1),(7 7 2,8 8 3,9 7 4))",
                          "LINESTRING Z (-3 4 7,-2 9 8)"};
    GDALAllRegister();
    {
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        GDALDataset* ds = drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr);
        // A shapefile line layer also takes multi-part lines, so the MULTILINESTRING fits here.
        OGRLayer* l = ds->CreateLayer("lines", nullptr, wkbLineString25D, nullptr);
        OGRFieldDefn fd("ID", OFTInteger);
        l->CreateField(&fd);
        int id = 0;
        for (const char* w : wkts) {
            OGRGeometry* g = nullptr;
            OGRGeometryFactory::createFromWkt(w, nullptr, &g);
            OGRFeature* f = OGRFeature::CreateFeature(l->GetLayerDefn());
            // The ID is the position in wkts. It is compared with the row index at the end, which
            // ties each row to its geometry.
            f->SetField("ID", id++);
            // The feature takes over the geometry, so destroying the feature frees both.
            f->SetGeometryDirectly(g);
            EXPECT_EQ(l->CreateFeature(f), OGRERR_NONE);
            OGRFeature::DestroyFeature(f);
        }
        // Closing the dataset completes the files on disk, which the VTN writer reads next.
        GDALClose(ds);
    }
    const std::string gsf = dir + "/lines.gsf";
    ASSERT_TRUE(write_vtn_set(shp, gsf, 3));

    std::unique_ptr<ZEBVtnLayer, ZEBObjectReleaser> layer(ZEBVtnLayer::open(gsf.c_str()));
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->GetGeometryCount(), 3);
    EXPECT_EQ(layer->get_layer_geometry_type(), 13);
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        OGRGeometry* src = nullptr;
        // The expected values come from parsing the text again, not from the shapefile, so a loss
        // while writing the source would show up too.
        OGRGeometryFactory::createFromWkt(wkts[i], nullptr, &src);
        std::vector<std::vector<std::array<double, 3>>> want;
        auto add = [&](const OGRLineString* c) {
            want.emplace_back();
            for (int k = 0; k < c->getNumPoints(); ++k) {
                const std::array<double, 3> p = {c->getX(k), c->getY(k), c->getZ(k)};
                // A vertex is skipped when its x and y equal those of the last one kept; z plays
                // no part in this. The first line becomes (0 0 1), (1 1 2), (2 0 3). Each part
                // starts empty, so its first vertex is always kept.
                if (want.back().empty() || want.back().back()[0] != p[0] || want.back().back()[1] != p[1])
                    want.back().push_back(p);
            }
        };
        if (wkbFlatten(src->getGeometryType()) == wkbLineString) {
            add(src->toLineString());
        } else {
            for (const OGRLineString* c : src->toMultiLineString()) add(c);
        }
        delete src;

        std::unique_ptr<ZEBGeometry, ZEBObjectReleaser> g(layer->get_geometry(i));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->get_type(), 13u);
        std::vector<std::vector<std::array<double, 3>>> have;
        for (unsigned s = 0; s < g->get_geometry_segment_count(); ++s) {
            have.emplace_back();
            for (unsigned k = 0; k < g->get_geometry_segment_point_count(s); ++k)
                have.back().push_back({g->get_geometry_segment_point_x(s, k), g->get_geometry_segment_point_y(s, k),
                                       g->get_geometry_segment_point_z(s, k)});
        }
        // Nothing is sorted here, so the order of the parts has to match as well.
        EXPECT_EQ(have, want);
        std::unique_ptr<ZEBDataRow, ZEBObjectReleaser> row(layer->get_datarow(i));
        ASSERT_TRUE(row);
        // atoi skips leading blanks, so the padded cell needs no trimming.
        EXPECT_EQ(std::atoi(row->get_cell_string(0)), int(i));
    }
}
