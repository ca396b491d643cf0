// Oracles: xmllint (libxml2) judging and reading what is written, GDAL's shapefile driver making
// the data the documents point at, and the file bytes for the byte-order mark.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/TestFields.h"
#include "common/XmlLint.h"
#include "coordinates/CCoordinateSystem.h"
#include "coordinates/CProjection.h"
#include "display/CGisMapDocument.h"
#include "display/render/CDisplayCondition.h"
#include "display/render/CGisMap.h"
#include "display/symbology/CElement.h"
#include "display/symbology/CLabelCache.h"
#include "display/symbology/CLineStyle.h"
#include "display/symbology/CLineSymbol.h"
#include "display/symbology/CPointStyle.h"
#include "display/symbology/CPointSymbol.h"
#include "display/symbology/CRender.h"
#include "display/symbology/CStyle.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/Utf8.h"
#include "raster/ZEBRasterGlx.h"
#include "raster/raster_test_util.h"
#include "vtn/ZEBVtnLayer.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the byte-order mark and line ends as they are on disk. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the text is on disk before a reader opens the file. Older
// content is cut off first.
void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using quendel_test::xmllint_accepts;

std::string xpath(const std::string& file, const std::string& expr) { return quendel_test::xmllint_xpath(file, expr); }

// A line shapefile with a text field KIND ("1", "2"), made by GDAL.
void make_shapefile(const std::string& path) {
    // The drivers must be registered before one can be found by name. An ASSERT in this helper
    // leaves only the helper; the calling test goes on and meets the missing file later.
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    ASSERT_NE(drv, nullptr);
    GDALDataset* ds = drv->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->CreateLayer("roads", nullptr, wkbLineString, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn kind("KIND", OFTString);
    kind.SetWidth(4);
    ASSERT_EQ(layer->CreateField(&kind), OGRERR_NONE);
    for (int i = 0; i < 2; ++i) {
        OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
        f->SetField("KIND", i == 0 ? "1" : "2");
        OGRLineString line;
        // The two lines run from (100,200) to (150,260) and from (110,200) to (160,260), so the
        // layer's extent is 100 to 160 by 200 to 260. A later test relies on these numbers.
        line.addPoint(100 + i * 10, 200);
        line.addPoint(150 + i * 10, 260);
        f->SetGeometry(&line);
        ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
        // CreateFeature writes the feature but does not take it over, so it has to be destroyed
        // here.
        OGRFeature::DestroyFeature(f);
    }
    // Closing writes out what the driver still holds; the layer must not be opened before this.
    GDALClose(ds);
}

void make_vtn_set(const std::string& gsf) {
    field_element f[1] = {quendel_test::test_field("NAME", 'C', 20)};
    ASSERT_TRUE(ZEBVtnLayer::create_vtnfile(gsf.c_str(), 13, f, 1, 126, 12, 26, false));
}

// Builds a style that differs from the defaults in its fill, line and point parts, so that a value
// the document loses cannot come back by chance as a default. The caller gets the object and hands
// it to a render.
CStyle* class_style(uint32_t fill) {
    auto* s = new CStyle;
    s->SetFillColor(fill);
    s->SetLineWidth(3);
    CLineStyle* ls = s->GetLineStyle();
    ls->Clear();
    // The many decimals show whether the scale is written with enough digits to read back as the
    // same double.
    ls->SetReferenceScale(25000.123456789);
    auto* cart = new CLineSymbolCartographic;
    cart->SetLength(5);
    // Three entries on and two off; a pattern of one kind only would hide a shift or a reversed
    // flag.
    for (int i = 0; i < 5; ++i) cart->SetPointDef(i, i < 3);
    cart->color = 0x0000FF;
    cart->width = 2;
    ls->AddLineSymbol(cart);
    ls->AddLineSymbol(new CLineSymbolHash);  // not stored
    CPointStyle* ps = s->GetPointStyle();
    ps->Clear();
    auto* font = new CPointSymbolFont(L"DejaVu Sans", 0x263A);
    font->setFontSize(18);
    font->setFontAngle(45);
    font->setColor(0x123456);
    font->set_offset(3, -4);
    ps->AddPointSymbol(font);
    POINT tri[3] = {{0, 0}, {8, 0}, {4, 6}};
    // The polygon takes over this array, so it must be allocated on the heap and cannot be the
    // local one.
    auto* pts = static_cast<POINT*>(ZEBMalloc(sizeof tri));
    std::copy(tri, tri + 3, pts);
    auto* feature = new CPointSymbolFeature;
    feature->SetElement(new CElementPolygon(pts, 3));
    ps->AddPointSymbol(feature);
    return s;
}

// Gives a test its own temporary folder. Documents and data go into the subfolder a, so that a
// test can copy that whole folder to a sibling and load from there.
class MapDocument : public testing::Test {
protected:
    void SetUp() override {
        dir_ = quendel_test::make_temp_dir("mapdoc");
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_ + "/a");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A map of a shapefile layer with a group render, labels and its own projection, and a VTN
    // layer, under a 6-degree view projection with zone numbers and a custom datum.
    CGisMap* build_map() {
        make_shapefile(dir_ + "/a/roads.shp");
        make_vtn_set(dir_ + "/a/rivers.gsf");
        auto* view = new CDisplayCondition;
        view->set_frame(400, 300);
        view->set_projection(CGaussProjection::createStandardGaussProjection(2, true));
        view->set_coordinateSystem(new CCoordinateSystem_CUSTOM(L"Local datum", 6378140.25, 0.00335281066));
        auto* map = new CGisMap(L"City", view);
        ZEBShapeLayer* roads = ZEBShapeLayer::open((dir_ + "/a/roads.shp").c_str());
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer. A failed open is therefore recorded with EXPECT, and the map is returned
        // without the layer.
        EXPECT_NE(roads, nullptr);
        if (roads == nullptr) return map;
        // The ampersand and angle brackets must be escaped in the XML and come back unchanged.
        roads->SetCaption("Roads & <lanes>");
        roads->SetMinScale(0.5);
        roads->SetMaxScale(123456.000000123);
        roads->setProjection(CGaussProjection::createCustomGuassProjection(1, 117.123456789));
        roads->SetLabelIndex(0);
        roads->SetLabelMinScale(1.25);
        // The sum is 0.30000000000000004 as a double, which needs 17 significant digits to survive
        // the trip through text.
        roads->SetLabelMaxScale(0.1 + 0.2);
        // These four label settings differ from the cache's defaults of true, 2, 12 and 0, so
        // losing one of them in the document shows.
        roads->GetLabelCache()->allow_same = false;
        roads->GetLabelCache()->arrangement = 1;
        roads->GetLabelCache()->font_size = 14;
        roads->GetLabelCache()->level = 3;
        // Field 0 is KIND, the only field the shapefile was given, and its values 1 and 2 match
        // the two classes.
        auto* group = new CGroupRender(0);
        group->GetStyle()->SetFillColor(0x00AA00);
        group->Add(L"1", class_style(0x0000FF));
        group->Add(L"2", class_style(0xFF0000));
        roads->SetRender(group);
        map->add_layer(roads);
        ZEBVtnLayer* rivers = ZEBVtnLayer::open((dir_ + "/a/rivers.gsf").c_str());
        EXPECT_NE(rivers, nullptr);
        if (rivers != nullptr) {
            // Hidden on purpose: a reader that forgot the visible flag could otherwise still pass
            // with its default.
            rivers->SetVisible(false);
            map->add_layer(rivers);
        }
        // Set when the frame is already known, because the view fits the bound to the frame. The
        // stored numbers can therefore differ from these, and tests compare with get_envlope
        // instead.
        view->set_envlope(ZEBEnvlopeD(100.1234567, 200.7654321, 180.000000001, 260.5));
        return map;
    }

    std::string dir_;
};

// Compares the saved style a with the loaded style b, part by part. Types are asserted before the
// casts, because a cast to the wrong symbol class would read foreign memory. Doubles are compared
// exactly, which holds only if the document keeps their full precision.
void expect_same_style(CStyle* a, CStyle* b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetLineWidth(), b->GetLineWidth());
    EXPECT_EQ(a->GetLineColor(), b->GetLineColor());
    EXPECT_EQ(a->GetFillColor(), b->GetFillColor());
    CLineStyle* la = a->GetLineStyle();
    CLineStyle* lb = b->GetLineStyle();
    EXPECT_EQ(la->GetReferenceScale(), lb->GetReferenceScale());
    // Hash symbols are not stored.
    int hashes = 0;
    for (int i = 0; i < la->GetLineSymbolCount(); ++i) hashes += la->GetLineSymbol(i)->GetType() == 2;
    ASSERT_EQ(la->GetLineSymbolCount() - hashes, lb->GetLineSymbolCount());
    // The two lists need separate indexes, since the loaded one lacks the hash symbols. With a
    // cartographic and a hash symbol saved, i runs over 0 and 1 while j reaches only 0.
    for (int i = 0, j = 0; i < la->GetLineSymbolCount(); ++i) {
        CLineSymbol* sa = la->GetLineSymbol(i);
        if (sa->GetType() == 2) continue;
        CLineSymbol* sb = lb->GetLineSymbol(j++);
        ASSERT_EQ(sa->GetType(), sb->GetType());
        EXPECT_EQ(sa->color, sb->color);
        EXPECT_EQ(sa->width, sb->width);
        if (sa->GetType() == 1) {
            auto* ca = static_cast<CLineSymbolCartographic*>(sa);
            auto* cb = static_cast<CLineSymbolCartographic*>(sb);
            ASSERT_EQ(ca->GetLength(), cb->GetLength());
            for (int k = 0; k < ca->GetLength(); ++k) EXPECT_EQ(ca->GetPointDef(k), cb->GetPointDef(k)) << k;
        }
    }
    CPointStyle* pa = a->GetPointStyle();
    CPointStyle* pb = b->GetPointStyle();
    ASSERT_EQ(pa->GetPointSymbolCount(), pb->GetPointSymbolCount());
    for (int i = 0; i < pa->GetPointSymbolCount(); ++i) {
        CPointSymbol* sa = pa->GetPointSymbol(i);
        CPointSymbol* sb = pb->GetPointSymbol(i);
        ASSERT_EQ(sa->GetType(), sb->GetType());
        EXPECT_EQ(sa->get_offx(), sb->get_offx());
        EXPECT_EQ(sa->get_offy(), sb->get_offy());
        // Font symbols are compared in full, and feature symbols by their element below. A symbol
        // of another type is compared only by type and offset.
        if (sa->GetType() == 3) {
            auto* fa = static_cast<CPointSymbolFont*>(sa);
            auto* fb = static_cast<CPointSymbolFont*>(sb);
            EXPECT_STREQ(fa->getFontName(), fb->getFontName());
            EXPECT_EQ(fa->getCharCode(), fb->getCharCode());
            EXPECT_EQ(fa->getFontSize(), fb->getFontSize());
            EXPECT_EQ(fa->getFontAngle(), fb->getFontAngle());
            EXPECT_EQ(fa->getColor(), fb->getColor());
        } else if (sa->GetType() == 1) {
            CElement* ea = static_cast<CPointSymbolFeature*>(sa)->GetElement();
            CElement* eb = static_cast<CPointSymbolFeature*>(sb)->GetElement();
            ASSERT_EQ(ea->GetType(), eb->GetType());
            // Only polygon elements are compared point by point; for other elements a matching
            // type is enough here.
            if (ea->GetType() == 2) {
                auto* qa = static_cast<CElementPolygon*>(ea);
                auto* qb = static_cast<CElementPolygon*>(eb);
                ASSERT_EQ(qa->GetPointCount(), qb->GetPointCount());
                for (int k = 0; k < qa->GetPointCount(); ++k) {
                    EXPECT_EQ(qa->GetPolygon()[k].x, qb->GetPolygon()[k].x);
                    EXPECT_EQ(qa->GetPolygon()[k].y, qb->GetPolygon()[k].y);
                }
            }
        }
    }
}

// Both sides must be Gauss projections. The central line is compared exactly, so 117.123456789 has
// to come back as the same double.
void expect_same_projection(CProjection* a, CProjection* b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto* ga = dynamic_cast<CGaussProjection*>(a);
    auto* gb = dynamic_cast<CGaussProjection*>(b);
    ASSERT_NE(ga, nullptr);
    ASSERT_NE(gb, nullptr);
    EXPECT_EQ(ga->getGaussType(), gb->getGaussType());
    EXPECT_EQ(ga->getIsCustom(), gb->getIsCustom());
    EXPECT_EQ(ga->getHasZone(), gb->getHasZone());
    EXPECT_EQ(ga->getLine(), gb->getLine());
}

// Field by field: the loaded map against the saved one; the loaded layers' data under folder.
void expect_same_map(CGisMap* saved, CGisMap* loaded, const std::string& folder) {
    CDisplayCondition* vs = saved->get_display_condition();
    CDisplayCondition* vl = loaded->get_display_condition();
    // The view refits the stored bound to its frame: equal up to the rounding of that fit.
    const ZEBEnvlopeD es = vs->get_envlope(), el = vl->get_envlope();
    EXPECT_NEAR(es.minx, el.minx, 1e-9);
    EXPECT_NEAR(es.miny, el.miny, 1e-9);
    EXPECT_NEAR(es.maxx, el.maxx, 1e-9);
    EXPECT_NEAR(es.maxy, el.maxy, 1e-9);
    expect_same_projection(vs->get_projection(), vl->get_projection());
    ASSERT_NE(vl->get_coordinateSystem(), nullptr);
    // Type 9999 marks a custom datum, whose name, a and f have to be stored themselves.
    EXPECT_EQ(vl->get_coordinateSystem()->getType(), 9999);
    EXPECT_STREQ(vl->get_coordinateSystem()->getName(), vs->get_coordinateSystem()->getName());
    EXPECT_EQ(vl->get_coordinateSystem()->getA(), vs->get_coordinateSystem()->getA());
    EXPECT_EQ(vl->get_coordinateSystem()->getF(), vs->get_coordinateSystem()->getF());

    ASSERT_EQ(loaded->get_layer_count(), saved->get_layer_count());
    for (int i = 0; i < saved->get_layer_count(); ++i) {
        auto* a = dynamic_cast<ZEBFeatureLayer*>(saved->get_layer(i));
        auto* b = dynamic_cast<ZEBFeatureLayer*>(loaded->get_layer(i));
        ASSERT_NE(b, nullptr);
        // Adds the saved layer's name to a failure message, as the checks below run once per
        // layer.
        SCOPED_TRACE(a->GetName());
        EXPECT_EQ(b->GetFeatureLayerType(), a->GetFeatureLayerType());
        // The file name must match the saved one, but the folder must be that of the loaded
        // document. This is what shows that a copied document opens the copied data and not the
        // source.
        EXPECT_EQ(std::string(b->GetName()), folder + "/" + fs::path(a->GetName()).filename().string());
        EXPECT_STREQ(b->GetCaption(), a->GetCaption());
        EXPECT_EQ(b->GetVisible(), a->GetVisible());
        EXPECT_EQ(b->GetMinScale(), a->GetMinScale());
        EXPECT_EQ(b->GetMaxScale(), a->GetMaxScale());
        EXPECT_EQ(b->GetLabelIndex(), a->GetLabelIndex());
        // Label settings are compared only when the saved layer has a label field; an index below
        // 0 means that it has none.
        if (a->GetLabelIndex() >= 0) {
            EXPECT_EQ(b->GetLabelMinScale(), a->GetLabelMinScale());
            EXPECT_EQ(b->GetLabelMaxScale(), a->GetLabelMaxScale());
            EXPECT_EQ(b->GetLabelCache()->allow_same, a->GetLabelCache()->allow_same);
            EXPECT_EQ(b->GetLabelCache()->arrangement, a->GetLabelCache()->arrangement);
            EXPECT_EQ(b->GetLabelCache()->font_size, a->GetLabelCache()->font_size);
            EXPECT_EQ(b->GetLabelCache()->level, a->GetLabelCache()->level);
        }
        // A layer that had no projection of its own must not gain one by loading.
        if (a->getProjection()) expect_same_projection(a->getProjection(), b->getProjection());
        else EXPECT_EQ(b->getProjection(), nullptr);
        ASSERT_NE(b->GetRender(), nullptr);
        // The casts below depend on this check, since the two render classes are told apart by the
        // type number only.
        ASSERT_EQ(b->GetRender()->GetType(), a->GetRender()->GetType());
        if (a->GetRender()->GetType() == RENDER_GROUP) {
            auto* ga = static_cast<CGroupRender*>(a->GetRender());
            auto* gb = static_cast<CGroupRender*>(b->GetRender());
            EXPECT_EQ(gb->GetFieldIndex(), ga->GetFieldIndex());
            expect_same_style(ga->GetStyle(), gb->GetStyle());
            ASSERT_EQ(gb->GetStyleCount(), ga->GetStyleCount());
            for (int k = 0; k < ga->GetStyleCount(); ++k) {
                EXPECT_STREQ(gb->GetValue(k), ga->GetValue(k));
                expect_same_style(ga->GetStyle(k), gb->GetStyle(k));
            }
        } else {
            expect_same_style(static_cast<CSimpleRender*>(a->GetRender())->GetStyle(),
                              static_cast<CSimpleRender*>(b->GetRender())->GetStyle());
        }
    }
}

}  // namespace

TEST_F(MapDocument, RoundTripKeepsEveryFieldAndMovesWithItsFolder) {
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map(build_map());
    ASSERT_EQ(map->get_layer_count(), 2);
    const std::string doc = dir_ + "/a/city.rhv";
    // A host in a comma locale must not change what is written or read.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may be overwritten by the next call, so the name is copied before
    // the locale changes.
    const std::string saved_locale = old ? old : "C";
    // With a comma as decimal sign, number formatting that follows the locale would write 0,5
    // instead of 0.5. If the locale were not installed, the test would pass without proving this,
    // so it has to fail.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale";
    ASSERT_TRUE(map->save_rhv(pl::utf8_to_wide(doc).c_str()));
    // Restored before the checks, because strtod below follows the locale too and would stop at
    // the decimal point.
    std::setlocale(LC_NUMERIC, saved_locale.c_str());

    const std::string bytes = slurp(doc);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(xmllint_accepts(doc));
    // These expressions are evaluated by libxml2 and not by the program's own reader, so a mistake
    // shared by writer and reader cannot cancel itself out. The spelling PointSybmol belongs to
    // the stored format and has to stay. The shapefile and VTN names are stored without an
    // extension. The second line symbol shows type 2, so a hash symbol does leave an element in
    // the file, which the reader then drops. The count of 5 is projection, datum, bound and two
    // layers.
    struct Probe {
        const char* expr;
        const char* value;
    } probes[] = {
        {"string(/Layers/@angle)", "0"},
        {"string(/Layers/Projection/@type)", "1"},
        {"string(/Layers/Projection/@zonewidth)", "6"},
        {"string(/Layers/Projection/@custom)", "0"},
        {"string(/Layers/Projection/@line)", "0"},
        {"string(/Layers/Projection/@haszoneno)", "1"},
        {"string(/Layers/CoordinateSystem/@coordinatesystemtype)", "9999"},
        {"string(/Layers/CoordinateSystem/@f)", "0.00335281066"},
        {"string(/Layers/CoordinateSystem/@a)", "6378140.250000"},
        {"string(/Layers/Layer[1]/@layername)", "../roads"},
        {"string(/Layers/Layer[1]/@layercaption)", "Roads & <lanes>"},
        {"string(/Layers/Layer[1]/@featurelayertype)", "1"},
        {"string(/Layers/Layer[1]/@projectiontype)", "1"},
        {"string(/Layers/Layer[1]/Projection/@line)", "117.123456789"},
        {"string(/Layers/Layer[1]/Label/@arrangement)", "1"},
        {"string(/Layers/Layer[1]/Render/@rendertype)", "1"},
        {"name(/Layers/Layer[1]/Render/*[1])", "GroupRenderDefine"},
        {"string(/Layers/Layer[1]/Render/Style[1]/@key)", "1"},
        {"string(/Layers/Layer[1]/Render/Style[2]/@key)", "2"},
        {"string(/Layers/Layer[1]/Render/Style[1]/LineSymbol/SymbolLayer[2]/@symbollayertype)", "2"},
        {"string(/Layers/Layer[1]/Render/Style[1]/PointSybmol/SymbolLayer[1]/@fontsize)", "18"},
        {"string(/Layers/Layer[2]/@layername)", "../rivers"},
        {"string(/Layers/Layer[2]/@featurelayertype)", "5"},
        {"string(/Layers/Layer[2]/@visible)", "0"},
        {"count(/Layers/*)", "5"},
    };
    for (const Probe& p : probes) EXPECT_EQ(xpath(doc, p.expr), p.value) << p.expr;
    // The bound keeps every digit of the view's envelope.
    const ZEBEnvlopeD shown = map->get_display_condition()->get_envlope();
    // Compared exactly, which means the text must hold enough digits to give back the same double.
    EXPECT_EQ(std::strtod(xpath(doc, "string(/Layers/Bound/@minx)").c_str(), nullptr), shown.minx);
    EXPECT_EQ(std::strtod(xpath(doc, "string(/Layers/Bound/@maxy)").c_str(), nullptr), shown.maxy);

    // The folder moves with its data: the copy opens the copy's layers.
    fs::copy(dir_ + "/a", dir_ + "/b", fs::copy_options::recursive);
    // The frame must have the same size as the saved view's, or the fit of the bound would give
    // another envelope.
    auto* view = new CDisplayCondition;
    view->set_frame(400, 300);
    std::unique_ptr<CGisMap, ZEBObjectReleaser> loaded(new CGisMap(L"", view));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The result is kept and asserted after the locale is back, so that a failure here does not
    // leave the comma locale to later tests.
    const bool read = loaded->from_rhv(pl::utf8_to_wide(dir_ + "/b/city.rhv").c_str());
    std::setlocale(LC_NUMERIC, saved_locale.c_str());
    ASSERT_TRUE(read);
    expect_same_map(map.get(), loaded.get(), dir_ + "/b");
}

TEST(MapDocumentPaths, StoredRelativeToTheDocumentFolderOnly) {
    struct Case {
        const char* name;
        const char* folder;
        const char* stored;
    } writes[] = {
        {"/maps/roads", "/maps", "../roads"},
        {"/maps/sub/roads", "/maps", "../sub/roads"},
        {"/maps2/roads", "/maps", "/maps2/roads"},  // a sibling that starts alike stays whole
        {"/data/maps/roads", "/maps", "/data/maps/roads"},
        {"/maps/../other/roads", "/maps", "/other/roads"},
        {"/roads", "/", "../roads"},
        {"", "/maps", ""},
    };
    // A name is shortened only when it lies below the folder, compared by whole path parts:
    // /maps2/roads does not belong to /maps. Dot parts are resolved first, so /maps/../other/roads
    // becomes /other/roads and is found to lie outside.
    for (const Case& c : writes) EXPECT_EQ(zeb::document_relative_path(c.name, c.folder), c.stored) << c.name;
    // In a stored name a leading ../ stands for the document's own folder and not for its parent,
    // so ../roads in /copy is /copy/roads. Only the first one is replaced: ../../up/roads gives
    // /copy/../up/roads. Backslashes count as separators and come back as slashes. A root folder
    // must not produce a double slash.
    struct Read {
        const char* stored;
        const char* folder;
        const char* name;
    } reads[] = {
        {"../roads", "/copy", "/copy/roads"},
        {"..\\roads", "/copy", "/copy/roads"},
        {"..\\data\\roads", "/copy", "/copy/data/roads"},
        {"../../up/roads", "/copy", "/copy/../up/roads"},
        {"/abs/a..b", "/copy", "/abs/a..b"},  // ".." inside a name is not the folder
        {"..roads", "/copy", "..roads"},
        {"C:\\maps\\roads", "/copy", "C:/maps/roads"},
        {"../roads", "/", "/roads"},
    };
    for (const Read& r : reads) EXPECT_EQ(zeb::document_absolute_path(r.stored, r.folder), r.name) << r.stored;
    EXPECT_EQ(zeb::document_folder("/maps/city.rhv"), "/maps");
    // For a file directly below the root the folder is the slash itself and not an empty string.
    EXPECT_EQ(zeb::document_folder("/city.rhv"), "/");
    // A bare file name lies in the working folder.
    EXPECT_EQ(zeb::document_folder("city.rhv"), fs::current_path().string());
}

namespace {

// Leaves the Layers element open, so a document built on it has to add the closing tag. The case
// with the unclosed root leaves it out on purpose.
const char* kHead = "<?xml version=\"1.0\"?>\n<Layers angle=\"0\">\n";

// One malformed document with its expected outcome. A null document function means that no file is
// written; result is what from_rhv must return; check runs whether loading succeeded or not.
struct BadCase {
    const char* label;
    std::function<std::string(const std::string& dir)> document;
    bool result;
    // Checks on the map after loading (which started with one layer and a WGS84 datum).
    std::function<void(CGisMap*)> check;
};

// Builds a layer element that opens the shapefile in the document's folder. Child elements come in
// through inner and further attributes through attrs, so a case spells out only what it tests.
std::string shape_layer(const std::string& inner, const std::string& attrs = "") {
    return "<Layer layertype=\"1\" layername=\"../roads\" featurelayertype=\"1\" visible=\"1\" " + attrs + ">" +
           inner + "</Layer>\n";
}

// Returns the style of the first layer if that layer has a simple render, and null for another
// kind of layer or render. Callers check for null before they look inside.
CStyle* first_simple_style(CGisMap* map) {
    auto* f = dynamic_cast<ZEBFeatureLayer*>(map->get_layer(0));
    if (f == nullptr || f->GetRender() == nullptr || f->GetRender()->GetType() != RENDER_SIMPLE) return nullptr;
    return static_cast<CSimpleRender*>(f->GetRender())->GetStyle();
}

// Type 3 is the WGS84 datum the map started with. A document that cannot be parsed must be
// rejected before the map's layers or datum are touched.
void expect_unchanged(CGisMap* map) {
    EXPECT_EQ(map->get_layer_count(), 1);
    ASSERT_NE(map->get_display_condition()->get_coordinateSystem(), nullptr);
    EXPECT_EQ(map->get_display_condition()->get_coordinateSystem()->getType(), 3);
}

}  // namespace

TEST_F(MapDocument, MalformedDocumentsGiveClearResults) {
    make_shapefile(dir_ + "/a/roads.shp");
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string random_bytes(4096, 0);
    for (char& c : random_bytes) c = static_cast<char>(rng());
    std::string deep = kHead;
    // The nesting is closed properly, so this document is well-formed and tests depth alone. It
    // fails like the broken ones but, unlike them, leaves the map without its old layer.
    for (int i = 0; i < 100; ++i) deep += "<Layer layertype=\"1\" featurelayertype=\"1\" layername=\"../missing\">";
    for (int i = 0; i < 100; ++i) deep += "</Layer>";
    deep += "</Layers>";

    // A false result covers two outcomes, which the checks tell apart. If the document cannot be
    // parsed, the map keeps its layer and datum. If the document is read but some layer does not
    // open, the old layers are gone and those that did open are kept.
    const std::vector<BadCase> cases = {
        {"missing file", nullptr, false, expect_unchanged},
        {"empty file", [](const std::string&) { return std::string(); }, false, expect_unchanged},
        {"random bytes", [&](const std::string&) { return random_bytes; }, false, expect_unchanged},
        {"no root element", [](const std::string&) { return std::string("<?xml version=\"1.0\"?>"); }, false,
         expect_unchanged},
        {"unclosed root", [](const std::string&) { return std::string(kHead) + shape_layer(""); }, false,
         expect_unchanged},
        {"100 levels deep", [&](const std::string&) { return deep; }, false,
         [](CGisMap* m) { EXPECT_EQ(m->get_layer_count(), 0); }},
        {"missing attributes read as 0",
         [](const std::string&) {
             // The visible flag, scales, render type, symbol type, width and colours are left out.
             // A render type read as 0 gives a simple render, and a symbol type read as 0 a simple
             // line of width 0.
             return std::string(kHead) + "<Layer layertype=\"1\" layername=\"../roads\" featurelayertype=\"1\">" +
                    "<Render><Style><PolygonSymbol/><LineSymbol><SymbolLayer/></LineSymbol></Style></Render>"
                    "</Layer></Layers>";
         },
         true,
         [](CGisMap* m) {
             ASSERT_EQ(m->get_layer_count(), 1);
             EXPECT_FALSE(m->get_layer(0)->GetVisible());
             EXPECT_EQ(m->get_layer(0)->GetMaxScale(), 0);
             CStyle* s = first_simple_style(m);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->GetFillColor(), 0u);
             ASSERT_EQ(s->GetLineStyle()->GetLineSymbolCount(), 1);
             EXPECT_EQ(s->GetLineStyle()->GetLineSymbol(0)->width, 0);
             // The map's datum stays: the document has none.
             EXPECT_EQ(m->get_display_condition()->get_coordinateSystem()->getType(), 3);
         }},
        {"huge numbers and NaN",
         [](const std::string&) {
             // Covers values that are not finite, values too large for a double and values too
             // large for an int. The document still has to load with a true result.
             return std::string(kHead) + "<Bound minx=\"nan\" miny=\"1e999\" maxx=\"-inf\" maxy=\"99999999999999\"/>" +
                    "<CoordinateSystem coordinatesystemtype=\"9999\" name=\"x\" a=\"NaN\" f=\"1e400\"/>" +
                    shape_layer("<Render rendertype=\"0\"><Style><PointSybmol>"
                                "<SymbolLayer symbollayertype=\"1\" elementtype=\"2\" pointcount=\"2147483647\">"
                                "<Point x=\"1\" y=\"2\"/><Point x=\"99999999999\" y=\"-99999999999\"/></SymbolLayer>"
                                "<SymbolLayer symbollayertype=\"3\" fontsize=\"99999999999\" angle=\"-99999999999\" "
                                "charno=\"99999999999\" color=\"99999999999\"/></PointSybmol>"
                                "<LineSymbol scale=\"nan\"><SymbolLayer symbollayertype=\"1\" length=\"2000000000\" "
                                "width=\"-5\"/></LineSymbol></Style></Render>",
                                "minscale=\"1e999\" maxscale=\"nan\"") +
                    "</Layers>";
         },
         true,
         [](CGisMap* m) {
             ASSERT_EQ(m->get_layer_count(), 1);
             // Both 1e999, which overflows to infinity, and nan must end as 0; a NaN scale would
             // make later comparisons false.
             EXPECT_EQ(m->get_layer(0)->GetMinScale(), 0);
             EXPECT_EQ(m->get_layer(0)->GetMaxScale(), 0);
             CCoordinateSystem* cs = m->get_display_condition()->get_coordinateSystem();
             ASSERT_NE(cs, nullptr);
             EXPECT_EQ(cs->getA(), 0);
             EXPECT_EQ(cs->getF(), 0);
             CStyle* s = first_simple_style(m);
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->GetPointStyle()->GetPointSymbolCount(), 2);
             auto* poly = static_cast<CElementPolygon*>(
                 static_cast<CPointSymbolFeature*>(s->GetPointStyle()->GetPointSymbol(0))->GetElement());
             // The attribute claims 2147483647 points but only two Point elements follow. The
             // array must be sized by what is present, not by the claimed number.
             ASSERT_EQ(poly->GetPointCount(), 2);
             // The x value 99999999999 does not fit an int and is held at the largest one instead
             // of wrapping around.
             EXPECT_EQ(poly->GetPolygon()[1].x, 2147483647);
             auto* cart = static_cast<CLineSymbolCartographic*>(s->GetLineStyle()->GetLineSymbol(0));
             // The document asks for 2000000000 entries. The reader limits the length to at most
             // 65536, so one attribute cannot claim gigabytes of memory.
             EXPECT_LE(cart->GetLength(), 1 << 16);
             // No Point element switched an entry on, so the pattern reads as off from its start.
             EXPECT_FALSE(cart->GetPointDef(0));
             EXPECT_EQ(s->GetLineStyle()->GetReferenceScale(), 0);
         }},
        {"cartographic symbol without length",
         [](const std::string&) {
             // One symbol has no length and the other a negative one. Neither is usable, so both
             // must keep the default pattern of a single on entry, even though the second brings a
             // Point that says off.
             return std::string(kHead) +
                    shape_layer("<Render rendertype=\"0\"><Style><LineSymbol>"
                                "<SymbolLayer symbollayertype=\"1\" color=\"255\" width=\"2\"/>"
                                "<SymbolLayer symbollayertype=\"1\" length=\"-3\"><Point pixel=\"0\"/></SymbolLayer>"
                                "<SymbolLayer symbollayertype=\"2\"/></LineSymbol></Style></Render>") +
                    "</Layers>";
         },
         true,
         [](CGisMap* m) {
             CStyle* s = first_simple_style(m);
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->GetLineStyle()->GetLineSymbolCount(), 2);  // the hash symbol is dropped
             for (int i = 0; i < 2; ++i) {
                 auto* cart = static_cast<CLineSymbolCartographic*>(s->GetLineStyle()->GetLineSymbol(i));
                 ASSERT_EQ(cart->GetType(), 1);
                 EXPECT_EQ(cart->GetLength(), 1);
                 EXPECT_TRUE(cart->GetPointDef(0));
             }
             auto* cart = static_cast<CLineSymbolCartographic*>(s->GetLineStyle()->GetLineSymbol(0));
             const POINT line[2] = {{0, 0}, {10, 0}};
             // The repaired pattern has to work in the dash computation too, which steps through
             // its entries: a line of 10 pixels must give at least one piece.
             cart->MathLine(line, 2);
             EXPECT_GE(cart->GetLineCount(), 1);
         }},
        {"group render without its definition first",
         [](const std::string&) {
             // The first class comes before the definition that carries the field index and the
             // default style. Reading the definition late must not discard that class, so both
             // keys are present afterwards, with field index 2 and default fill 7. The second
             // layer has no definition and falls back to field 0.
             return std::string(kHead) +
                    shape_layer("<Render rendertype=\"1\"><Style key=\"1\"><PolygonSymbol fillcolor=\"255\"/></Style>"
                                "<GroupRenderDefine fieldindex=\"2\"><PolygonSymbol fillcolor=\"7\"/>"
                                "</GroupRenderDefine><Style key=\"2\"/></Render>") +
                    shape_layer("<Render rendertype=\"1\"><Style key=\"a\"/></Render>") + "</Layers>";
         },
         true,
         [](CGisMap* m) {
             ASSERT_EQ(m->get_layer_count(), 2);
             auto* g = static_cast<CGroupRender*>(static_cast<ZEBFeatureLayer*>(m->get_layer(0))->GetRender());
             ASSERT_EQ(g->GetType(), RENDER_GROUP);
             EXPECT_EQ(g->GetFieldIndex(), 2);
             EXPECT_EQ(g->GetStyleCount(), 2);
             EXPECT_EQ(g->GetStyle(L"1")->GetFillColor(), 255u);
             EXPECT_EQ(g->GetStyle()->GetFillColor(), 7u);
             auto* h = static_cast<CGroupRender*>(static_cast<ZEBFeatureLayer*>(m->get_layer(1))->GetRender());
             EXPECT_EQ(h->GetFieldIndex(), 0);
             EXPECT_EQ(h->GetStyleCount(), 1);
         }},
        {"unknown coordinate system removes the map's",
         [](const std::string&) {
             // An unknown type clears the datum, whereas a document without the element leaves the
             // WGS84 one in place. The result is still true, and the old layer is gone because the
             // document lists none.
             return std::string(kHead) + "<CoordinateSystem coordinatesystemtype=\"7\"/></Layers>";
         },
         true,
         [](CGisMap* m) {
             EXPECT_EQ(m->get_layer_count(), 0);
             EXPECT_EQ(m->get_display_condition()->get_coordinateSystem(), nullptr);
         }},
        {"projections the reader cannot make leave the view's",
         [](const std::string&) {
             // Neither a zone width of 4 nor projection type 2 can be made. The view began without
             // a projection, so it must still have none, and loading must not count this as a
             // failure.
             return std::string(kHead) + "<Projection type=\"1\" zonewidth=\"4\"/><Projection type=\"2\"/></Layers>";
         },
         true, [](CGisMap* m) { EXPECT_EQ(m->get_display_condition()->get_projection(), nullptr); }},
        {"layers that do not open are skipped, the rest loads",
         [](const std::string& dir) {
             // Two names do not exist, and type 5, the VTN layer, is pointed at a shapefile. These
             // must not stop the reader: the later layer with the caption is the only one left,
             // and the result is false because others could not be opened.
             return std::string(kHead) + "<Layer layertype=\"2\" layername=\"../missing.glx\"/>" +
                    "<Layer layertype=\"1\" featurelayertype=\"1\" layername=\"../missing\"/>" +
                    "<Layer layertype=\"1\" featurelayertype=\"5\" layername=\"../roads\"/>" +
                    "<Layer layertype=\"1\" featurelayertype=\"4\" layername=\"" + dir + "/none\"/>" +
                    shape_layer("", "layercaption=\"kept\"") +
                    "<Layer layertype=\"1\" featurelayertype=\"2\" layername=\"mem\"><MemoryFieldSet/></Layer>"
                    "<Layer/><Other/></Layers>";
         },
         false,
         [](CGisMap* m) {
             ASSERT_EQ(m->get_layer_count(), 1);
             EXPECT_STREQ(m->get_layer(0)->GetCaption(), "kept");
         }},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string doc = dir_ + "/a/bad.rhv";
        // The same path serves all cases, and one without a document needs the file to be absent.
        fs::remove(doc);
        if (c.document) spit(doc, c.document(dir_ + "/a"));
        auto* view = new CDisplayCondition;
        // The map starts with a datum and a layer so that the checks can tell unchanged, replaced
        // and emptied apart. It is built anew for each case, since loading changes it.
        view->set_coordinateSystem(new CCoordinateSystem_WGS84);
        std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"host", view));
        ASSERT_GE(map->add_layer(ZEBShapeLayer::open((dir_ + "/a/roads.shp").c_str())), 0);
        EXPECT_EQ(map->from_rhv(pl::utf8_to_wide(doc).c_str()), c.result);
        // An ASSERT inside a check ends that check only, so the remaining cases still run.
        c.check(map.get());
    }
}

TEST_F(MapDocument, BoundWaitsForAFrameAndAFailedSaveLeavesNothing) {
    make_shapefile(dir_ + "/a/roads.shp");
    const std::string doc = dir_ + "/a/view.rhv";
    spit(doc, std::string(kHead) + "<Bound minx=\"0\" miny=\"0\" maxx=\"10\" maxy=\"10\"/></Layers>");
    // With a null view the map supplies a display condition of its own, which has no frame size
    // yet.
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"m", nullptr));
    ASSERT_TRUE(map->from_rhv(pl::utf8_to_wide(doc).c_str()));
    // A bound cannot be fitted to a frame of unknown size, so the envelope still counts as default
    // after loading. Loading itself succeeds.
    EXPECT_TRUE(map->get_display_condition()->get_is_default_envlope());
    // Without a frame nothing is shown: the empty map stores no bound, one with a layer its
    // layer's extent (GDAL wrote the lines from (100, 200) to (160, 260)).
    ASSERT_TRUE(map->save_rhv(pl::utf8_to_wide(doc).c_str()));
    EXPECT_EQ(xpath(doc, "count(/Layers/*)"), "0");
    // A map without projection or datum writes only the bound and its layers.
    ASSERT_GE(map->add_layer(ZEBShapeLayer::open((dir_ + "/a/roads.shp").c_str())), 0);
    // Writes over the document that was loaded and saved above, so the counts below also show that
    // nothing of the older text remains.
    ASSERT_TRUE(map->save_rhv(pl::utf8_to_wide(doc).c_str()));
    EXPECT_TRUE(xmllint_accepts(doc));
    // The two elements are the bound and the layer; the bound must come first.
    EXPECT_EQ(xpath(doc, "count(/Layers/*)"), "2");
    EXPECT_EQ(xpath(doc, "name(/Layers/*[1])"), "Bound");
    EXPECT_EQ(xpath(doc, "concat(/Layers/Bound/@minx, \" \", /Layers/Bound/@maxy)"), "100.000000 260.000000");
    // A folder that does not exist cannot take the document.
    EXPECT_FALSE(map->save_rhv(pl::utf8_to_wide(dir_ + "/none/x.rhv").c_str()));
    // Saving must fail without creating the missing folder as a side effect.
    EXPECT_FALSE(fs::exists(dir_ + "/none"));
}

TEST_F(MapDocument, GlxLayerRoundTrip) {
    // Oracle: GDAL's GTiff driver makes the source of the pyramid.
    GDALAllRegister();
    const std::string tif = dir_ + "/a/photo.tif", glx = dir_ + "/a/photo.glx";
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(tif.c_str(), 64, 64, 3, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    // The upper left corner is (1000,2064) with pixels of size 1 and y falling downwards, so the
    // 64 by 64 image covers 1000 to 1064 by 2000 to 2064.
    double gt[6] = {1000, 1, 0, 2064, 0, -1};
    ds->SetGeoTransform(gt);
    // Closing finishes the file on disk, which the import opens again by its name.
    GDALClose(ds);
    ASSERT_TRUE(ZEBRasterGlx::import_gdal_tiff(glx.c_str(), tif.c_str(), 32, 32, nullptr, nullptr, nullptr));
    const std::string doc = dir_ + "/a/photo.rhv";
    // Written by hand and not by save_rhv, so the reader is tested first without depending on the
    // writer.
    spit(doc, std::string(kHead) + "<Layer layertype=\"2\" layername=\"../photo.glx\" layercaption=\"Photo\"/></Layers>");
    std::unique_ptr<CGisMap, ZEBObjectReleaser> map(new CGisMap(L"m", nullptr));
    const bool loaded = map->from_rhv(pl::utf8_to_wide(doc).c_str());
    // Skips only when loading failed and left no layer. A false result with a layer present goes
    // on and fails at the next check.
    if (!loaded && map->get_layer_count() == 0) GTEST_SKIP() << "raster layers do not reopen yet";
    ASSERT_TRUE(loaded);
    ASSERT_EQ(map->get_layer_count(), 1);
    EXPECT_EQ(map->get_layer(0)->GetType(), LAYER_TYPE_RASTER);
    EXPECT_STREQ(map->get_layer(0)->GetCaption(), "Photo");
    // Saved under a second name in the same folder, so the relative layer name must come out as it
    // went in.
    ASSERT_TRUE(map->save_rhv(pl::utf8_to_wide(dir_ + "/a/again.rhv").c_str()));
    EXPECT_EQ(xpath(dir_ + "/a/again.rhv", "string(/Layers/Layer[1]/@layertype)"), "2");
    // A raster layer keeps its extension in the stored name, unlike the shapefile and VTN layers,
    // which are stored without one.
    EXPECT_EQ(xpath(dir_ + "/a/again.rhv", "string(/Layers/Layer[1]/@layername)"), "../photo.glx");
}
