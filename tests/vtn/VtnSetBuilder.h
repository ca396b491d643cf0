// Test-side writer of small VTN sets laid out record by record: every feature's whole record
// goes to block 0, the other blocks of the tree stay empty, and the table holds one text
// field "LABEL". Column 3 may map feature indices to other records and rows than their own.
// write_vtn_set makes a set of a shapefile with the real writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VtnWalker.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBShapeLayer.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnConvertEngine.h"
#include "vtn/ZEBVtnFormat.h"

namespace vtntest {

// Makes a new folder below QUENDEL_TEST_TMP, or below /tmp if the variable is unset or empty. If
// mkdtemp fails the root itself is returned, so the result is then not a fresh folder.
inline std::string fresh_test_dir(const char* prefix) {
    const char* base = std::getenv("QUENDEL_TEST_TMP");
    const std::string root = base && *base ? base : "/tmp";
    std::system(("mkdir -p '" + root + "'").c_str());
    std::string templ = root + "/" + prefix + "_XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable copy with a terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : root;
}

// The shapefile written by the VTN writer as a set of the given level count; the source is
// released on every path.
inline bool write_vtn_set(const std::string& shp, const std::string& gsf, int levels) {
    ZEBShapeLayer* source = ZEBShapeLayer::open(shp.c_str(), false);
    if (source == nullptr) return false;
    ZEBVtnConvertEngine engine;
    bool released = false;
    const std::wstring wpath(gsf.begin(), gsf.end());
    const bool ok = engine.import_feature_layer(source, wpath.c_str(), levels, nullptr, nullptr, &released);
    // The engine reports through the flag whether it has already released the source; releasing it
    // again would be one time too many.
    if (!released) ZEBReleaseObject(source);
    return ok;
}

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& b) {
    pl::File f;
    ASSERT_TRUE(f.open(path, pl::File::Mode::CreateTruncate)) << path;
    // An empty vector leaves a file of length 0 without a write. A failed ASSERT returns from this
    // function alone, so the caller carries on in a test already marked as failed.
    ASSERT_TRUE(b.empty() || f.write_at(0, b.data(), b.size())) << path;
}

struct BPart {
    int kind = 1;
    std::vector<ZEBVtnPoint> pts;
    int length_override = 0;  // stored length instead of the true one when not 0
};
struct BFeature {
    std::vector<BPart> parts;
    // -1 keeps the true count, because 0 is itself a valid override.
    int part_count_override = -1;
    bool boxes = false;  // store the boxes of the points instead of the empty box
};

inline vtn::Bounds6 box_of(const std::vector<ZEBVtnPoint>& pts) {
    vtn::Bounds6 b;
    for (size_t k = 0; k < pts.size(); ++k) {
        const ZEBVtnPoint& v = pts[k];
        // The first point starts the box, so the default bounds never mix into the result; without
        // points those defaults are returned as they are.
        if (k == 0) b = vtn::Bounds6{v.x, v.y, v.z, v.x, v.y, v.z};
        b.minx = std::min(b.minx, v.x), b.miny = std::min(b.miny, v.y), b.minz = std::min(b.minz, v.z);
        b.maxx = std::max(b.maxx, v.x), b.maxy = std::max(b.maxy, v.y), b.maxz = std::max(b.maxz, v.z);
    }
    return b;
}

struct BuiltSet {
    std::string gsf, zum, hwc;
    std::vector<unsigned char> gsf_bytes, zum_bytes;
    std::vector<int64_t> record_offsets;  // by record number
};

// features, labels and entries may differ in length: without entries there is one feature for each
// record, with them their number sets the feature count.
struct SetSpec {
    int type = 13;
    int levels = 1;
    std::vector<BFeature> features;      // by record number
    std::vector<std::string> labels;     // table rows
    // Column 3 by feature index: {geometry record, row, flag}; default {i, i, 0}.
    std::vector<std::array<int32_t, 3>> entries;
    bool with_table = true;
    const char* zum_ext = "ZUM";
    const char* hwc_ext = "HWC";
};

// Lays out the feature record followed by each part's record and its points. An overridden length
// or part count changes the stored number alone: the points are still written in full and
// rec.length counts them.
inline std::vector<unsigned char> encode_feature(int32_t number, const BFeature& f) {
    std::vector<unsigned char> parts;
    for (const BPart& p : f.parts) {
        ZEBVtnPartRecord pr;
        pr.kind = p.kind;
        pr.length = int32_t(ZEBVtnPartRecord::kSize + ZEBVtnPoint::kSize * p.pts.size());
        if (f.boxes) pr.bounds = box_of(p.pts);
        if (p.length_override) pr.length = p.length_override;
        std::vector<unsigned char> b(ZEBVtnPartRecord::kSize + ZEBVtnPoint::kSize * p.pts.size());
        pr.write(b.data());
        // The step of 32 has to equal ZEBVtnPoint::kSize, by which the buffer was sized.
        for (size_t k = 0; k < p.pts.size(); ++k) p.pts[k].write(b.data() + ZEBVtnPartRecord::kSize + 32 * k);
        parts.insert(parts.end(), b.begin(), b.end());
    }
    ZEBVtnFeatureRecord rec;
    rec.record_number = number;
    rec.length = int32_t(ZEBVtnFeatureRecord::kSize + parts.size());
    rec.part_count = f.part_count_override >= 0 ? f.part_count_override : int32_t(f.parts.size());
    if (f.boxes) {
        std::vector<ZEBVtnPoint> all;
        for (const BPart& p : f.parts) all.insert(all.end(), p.pts.begin(), p.pts.end());
        rec.bounds = box_of(all);
    }
    std::vector<unsigned char> out(ZEBVtnFeatureRecord::kSize);
    rec.write(out.data());
    out.insert(out.end(), parts.begin(), parts.end());
    return out;
}

// Writes dir/stem.gsf, its record index and its table; fails the test on any write error.
inline BuiltSet build_set(const std::string& dir, const std::string& stem, const SetSpec& s) {
    BuiltSet out;
    out.gsf = dir + "/" + stem + ".gsf";
    out.zum = dir + "/" + stem + "." + s.zum_ext;
    out.hwc = dir + "/" + stem + "." + s.hwc_ext;
    const int32_t n = int32_t(s.features.size());

    // Built before the headers, since the block length, the offsets and the file length depend on
    // the encoded records.
    std::vector<unsigned char> body;
    ZEBVtnBlockHead root;
    root.whole_count = n;
    for (int32_t r = 0; r < n; ++r) {
        // body holds just the earlier records at this point, so its size is this record's distance
        // from the end of the two heads.
        out.record_offsets.push_back(int64_t(ZEBVtnHead::kSize + ZEBVtnBlockHead::kSize + body.size()));
        const auto rec = encode_feature(r, s.features[size_t(r)]);
        body.insert(body.end(), rec.begin(), rec.end());
    }
    root.length = int32_t(ZEBVtnBlockHead::kSize + body.size());
    std::vector<unsigned char> g(ZEBVtnHead::kSize + ZEBVtnBlockHead::kSize);
    // The limits start the wrong way round so that the first point replaces them; a set without
    // features keeps the default box instead.
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    for (const BFeature& f : s.features)
        for (const BPart& p : f.parts)
            for (const ZEBVtnPoint& v : p.pts) {
                minx = std::min(minx, v.x), maxx = std::max(maxx, v.x);
                miny = std::min(miny, v.y), maxy = std::max(maxy, v.y);
            }
    vtn::Bounds6 box;
    if (n > 0) box = vtn::Bounds6{minx, miny, 0, maxx, maxy, 0};
    ZEBVtnHead head;
    head.geometry_type = s.type;
    head.record_count = n;
    head.level_count = s.levels;
    head.bounds = box;
    g.insert(g.begin() + ZEBVtnHead::kSize + ZEBVtnBlockHead::kSize, body.begin(), body.end());
    const int64_t blocks = vtn::block_count_for_levels(s.levels);
    // Block 0 is the root holding the records; the others get a bare head of 16 bytes in number
    // order.
    for (int64_t b = 1; b < blocks; ++b) {
        ZEBVtnBlockHead empty;
        empty.block_number = int32_t(b);
        unsigned char eb[16];
        empty.write(eb);
        g.insert(g.end(), eb, eb + 16);
    }
    // The heads go into the space kept free at the front, now that the file length is known.
    head.file_length = int32_t(g.size());
    head.write(g.data());
    root.write(g.data() + ZEBVtnHead::kSize);
    out.gsf_bytes = g;
    write_bytes(out.gsf, g);

    const size_t count = s.entries.empty() ? size_t(n) : s.entries.size();
    // The place where an entry after the last would start is the size of the index, so the buffer
    // ends exactly with the last entry.
    std::vector<unsigned char> z(size_t(vtn::zum_entry_at(n, int64_t(count))), 0);
    ZEBVtnIndexHead ih;
    ih.file_size = int32_t(vtn::zum_written_size(n));
    ih.feature_count = int32_t(count);
    ih.bounds = box;
    ih.write(z.data());
    for (int32_t r = 0; r < n; ++r) {
        ZEBVtnRecordLocation loc;
        loc.offset = int32_t(out.record_offsets[size_t(r)]);
        loc.length = int32_t(encode_feature(r, s.features[size_t(r)]).size());
        loc.feature_index = r;
        loc.write(z.data() + vtn::zum_location_at(n, r));
    }
    for (size_t i = 0; i < count; ++i) {
        ZEBVtnFeatureEntry e;
        if (s.entries.empty()) {
            e.geometry_record = e.attribute_row = int32_t(i);
        } else {
            e.geometry_record = s.entries[i][0];
            // With entries {{1, 0, 0}}, feature 0 takes its geometry from record 1 and its label
            // from row 0.
            e.attribute_row = s.entries[i][1];
            e.in_uqa = uint8_t(s.entries[i][2]);
        }
        e.write(z.data() + vtn::zum_entry_at(n, int64_t(i)));
    }
    out.zum_bytes = z;
    write_bytes(out.zum, z);

    if (s.with_table) {
        field_element f[1] = {};
        std::strcpy(f[0].name, "LABEL");
        f[0].type = 'C';
        f[0].length = 16;
        EXPECT_TRUE(ZEBDbfFile::create_dbffile(out.gsf.c_str(), s.hwc_ext, f, 1, 126, 12, 25, true));
        ZEBDbfFile* t = ZEBDbfFile::open(out.gsf.c_str(), false, s.hwc_ext);
        // EXPECT with an explicit test, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(t, nullptr);
        if (t != nullptr) {
            for (const std::string& label : s.labels) {
                unsigned long len = 0;
                void* raw = ZEBDbfRow::create(t->get_fields(), t->get_field_count(), len);
                ZEBDbfRow row(raw, len, t->get_fields(), t->get_field_count());
                // The cell is set before add_row, which is given the raw bytes the row object was
                // built on.
                row.set_cell_string(0, label.c_str());
                unsigned index = 0;
                EXPECT_TRUE(t->add_row(raw, len, index));
                row.clear();
            }
            ZEBReleaseObject(t);
        }
    }
    return out;
}

inline ZEBVtnPoint vp(double x, double y, double z = 0, double rank = 0) {
    ZEBVtnPoint p;
    p.x = x, p.y = y, p.z = z, p.rank = rank;
    return p;
}

}  // namespace vtntest
