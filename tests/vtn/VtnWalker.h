// Test-side reader of a written VTN main file and record index. It decodes every block,
// record and part with its own byte reads and checks that every length chain adds up.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VtnTestBytes.h"

namespace vtntest {

// Loads a written set into plain structs and checks its layout on the way. Walker::walk takes the
// main file front to back, one cursor moving from block to block while record() consumes the
// parts, and then reads the record index, whose arrays are sized by the feature count from the
// main header. The first mismatch ends the walk with a message in error, and the WSet then holds
// just what was read so far. The area and length helpers work on the filled structs.
struct WPoint {
    double x, y, z, rank;
    int flag;
};
struct WPart {
    int kind = 0, length = 0;
    double box[6] = {};
    std::vector<WPoint> pts;
};
struct WRecord {
    int number = 0, length = 0, parts = 0;
    double box[6] = {};
    int64_t offset = 0;
    std::vector<WPart> p;
};
// whole and pieces are the counts stored in the block head. The first whole records go to w and
// the rest to pc; position alone tells them apart.
struct WBlock {
    int number = 0, length = 0, whole = 0, pieces = 0;
    int64_t offset = 0;
    std::vector<WRecord> w, pc;
};
struct WSet {
    int one = 0, type = 0, file_length = 0, n = 0, levels = 0;
    double box[6] = {};
    std::vector<WBlock> blocks;
    int zum_size = 0, feature_count = 0;
    double zum_box[6] = {};
    // These three vectors run parallel, one element per feature. A location starts with the
    // record's offset and length; an entry is two words and a byte widened to an integer.
    std::vector<uint8_t> flags;
    std::vector<std::array<int32_t, 3>> locations;
    std::vector<std::array<int32_t, 3>> entries;
};

inline std::vector<unsigned char> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Area of each block, derived by halving from the root (children NE, SE, NW, SW).
inline std::array<double, 4> block_area(const WSet& s, int64_t block) {
    // The stored box has z at 2 and 5, hence the skipped indices. For a root of 0..8 by 0..8,
    // block 5 has parent (5 - 1) / 4 = 1 and remainder 0, the north-east quarter of the north-east
    // quarter: 6, 6, 8, 8.
    if (block == 0) return {s.box[0], s.box[1], s.box[3], s.box[4]};
    const auto p = block_area(s, (block - 1) / 4);
    const double mx = (p[0] + p[2]) / 2, my = (p[1] + p[3]) / 2;
    switch ((block - 1) % 4) {
        case 0: return {mx, my, p[2], p[3]};
        case 1: return {mx, p[1], p[2], my};
        case 2: return {p[0], my, mx, p[3]};
        default: return {p[0], p[1], mx, my};
    }
}

class Walker {
public:
    std::string error;

    bool walk(const std::string& gsf_path, const std::string& zum_path, WSet& s) {
        const auto g = slurp(gsf_path);
        if (g.size() < 68) return fail("gsf shorter than its header");
        s.one = rd_i32(&g[0]);
        s.type = rd_i32(&g[4]);
        s.file_length = rd_i32(&g[8]);
        s.n = rd_i32(&g[12]);
        s.levels = rd_i32(&g[16]);
        for (int k = 0; k < 6; ++k) s.box[k] = rd_f64(&g[20 + 8 * k]);
        if (s.one != 1) return fail("first word not 1");
        // Zero levels is valid and means no blocks. The upper bound also keeps the block count
        // below within a 32-bit block number.
        if (s.levels < 0 || s.levels > 15) return fail("level count");
        int64_t blocks = 0;
        // One level gives 1 block, two give 5, three give 21.
        for (int k = 0; k < s.levels; ++k) blocks = blocks * 4 + 1;
        int64_t pos = 68;
        for (int64_t b = 0; b < blocks; ++b) {
            if (pos + 16 > int64_t(g.size())) return fail("block head past the end");
            WBlock blk;
            blk.offset = pos;
            blk.number = rd_i32(&g[size_t(pos)]);
            blk.length = rd_i32(&g[size_t(pos) + 4]);
            blk.whole = rd_i32(&g[size_t(pos) + 8]);
            blk.pieces = rd_i32(&g[size_t(pos) + 12]);
            if (blk.number != b) return fail("block number " + std::to_string(b));
            int64_t at = pos + 16;
            for (int r = 0; r < blk.whole + blk.pieces; ++r) {
                WRecord rec;
                // Pieces of a type 15 set may carry longer points, and they follow the whole
                // records, so the index decides.
                if (!record(g, at, s.type == 15 && r >= blk.whole, rec)) return false;
                (r < blk.whole ? blk.w : blk.pc).push_back(rec);
                at += rec.length;
            }
            // The stored length includes the 16-byte head, so an empty block says 16.
            if (at - pos != blk.length) return fail("block length chain at block " + std::to_string(b));
            pos = at;
            s.blocks.push_back(std::move(blk));
        }
        if (pos != int64_t(g.size())) return fail("bytes after the last block");
        // The length word is compared only for a set with features; an empty set stores 1 there.
        if (s.n > 0 && s.file_length != int64_t(g.size())) return fail("stored file length");

        const auto z = slurp(zum_path);
        if (z.size() < 64) return fail("zum shorter than its header");
        if (rd_i32(&z[0]) != 1 || rd_i32(&z[4]) != 0) return fail("zum head words");
        s.zum_size = rd_i32(&z[8]);
        s.feature_count = rd_i32(&z[12]);
        for (int k = 0; k < 6; ++k) s.zum_box[k] = rd_f64(&z[16 + 8 * k]);
        const int64_t n = s.n;
        // A feature takes 22 bytes: 1 flag, 12 for the location and 9 for the entry. One feature
        // gives 64 + 22 = 86.
        if (int64_t(z.size()) != 64 + 22 * n || s.zum_size != int64_t(z.size())) return fail("zum size");
        for (int64_t i = 0; i < n; ++i) {
            s.flags.push_back(z[size_t(64 + i)]);
            const size_t l = size_t(64 + n + 12 * i);
            s.locations.push_back({rd_i32(&z[l]), rd_i32(&z[l + 4]), rd_i32(&z[l + 8])});
            // The arrays lie one after another, so the entries start after n flag bytes and 12 n
            // location bytes.
            const size_t e = size_t(64 + 13 * n + 9 * i);
            s.entries.push_back({rd_i32(&z[e]), rd_i32(&z[e + 4]), z[e + 8]});
        }
        return true;
    }

private:
    bool fail(const std::string& what) {
        error = what;
        return false;
    }

    bool record(const std::vector<unsigned char>& g, int64_t at, bool cut_flags, WRecord& rec) {
        if (at + 60 > int64_t(g.size())) return fail("record head past the end");
        rec.offset = at;
        rec.number = rd_i32(&g[size_t(at)]);
        rec.length = rd_i32(&g[size_t(at) + 4]);
        rec.parts = rd_i32(&g[size_t(at) + 8]);
        for (int k = 0; k < 6; ++k) rec.box[k] = rd_f64(&g[size_t(at) + 12 + 8 * k]);
        if (rec.length < 60 || at + rec.length > int64_t(g.size())) return fail("record length");
        int64_t p = at + 60;
        for (int j = 0; j < rec.parts; ++j) {
            if (p + 56 > at + rec.length) return fail("part head past its record");
            WPart part;
            part.kind = rd_i32(&g[size_t(p)]);
            part.length = rd_i32(&g[size_t(p) + 4]);
            for (int k = 0; k < 6; ++k) part.box[k] = rd_f64(&g[size_t(p) + 8 + 8 * k]);
            // A point is four doubles, 32 bytes; in a cut polygon piece one flag byte follows,
            // making 33.
            const int stride = cut_flags && part.kind == 3 ? 33 : 32;
            // With a whole number of points and an end inside the record, the loop below cannot
            // read past either.
            if (part.length < 56 || (part.length - 56) % stride != 0 || p + part.length > at + rec.length)
                return fail("part length");
            for (int64_t q = p + 56; q < p + part.length; q += stride) {
                const unsigned char* v = &g[size_t(q)];
                part.pts.push_back({rd_f64(v), rd_f64(v + 8), rd_f64(v + 16), rd_f64(v + 24), stride == 33 ? v[32] : 0});
            }
            p += part.length;
            rec.p.push_back(std::move(part));
        }
        if (p != at + rec.length) return fail("record length chain");
        return true;
    }
};

// Signed shoelace area of a part's ring.
inline double ring_area(const WPart& p) {
    // Counterclockwise rings give a positive value. The modulo closes the ring; if the first point
    // is already repeated at the end, that step adds zero.
    double a = 0;
    const size_t n = p.pts.size();
    for (size_t i = 0; i < n; ++i) {
        const WPoint& u = p.pts[i];
        const WPoint& v = p.pts[(i + 1) % n];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

inline double line_length(const WPart& p) {
    double l = 0;
    for (size_t i = 1; i < p.pts.size(); ++i) l += std::hypot(p.pts[i].x - p.pts[i - 1].x, p.pts[i].y - p.pts[i - 1].y);
    return l;
}

}  // namespace vtntest
