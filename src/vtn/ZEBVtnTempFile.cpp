#include "vtn/ZEBVtnTempFile.h"

#include <algorithm>
#include <cmath>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBEndian.h"

namespace {

constexpr uint8_t kNone = 255;  // no neighbour: the open ends of a line

int32_t side_bit(uint8_t code) {
    return code == ZEBVtnTempFile::kAbove ? ZEBVtnTempFile::kSideAbove : ZEBVtnTempFile::kSideBelow;
}

bool is_side(uint8_t code) { return code == ZEBVtnTempFile::kAbove || code == ZEBVtnTempFile::kBelow; }

double axis_coord(const ZEBVtnTempFile::Point& p, int axis) { return axis == 0 ? p.x : p.y; }

// The point where the edge a-b meets the cut line; z is interpolated unless both ends agree.
ZEBVtnTempFile::Point crossing(const ZEBVtnTempFile::Point& a, const ZEBVtnTempFile::Point& b, double value,
                               int axis) {
    ZEBVtnTempFile::Point c{};
    double t;
    if (axis == 1) {
        t = (value - a.y) / (b.y - a.y);
        c.y = value;
        c.x = a.x + (value - a.y) * (b.x - a.x) / (b.y - a.y);
    } else {
        t = (value - a.x) / (b.x - a.x);
        c.x = value;
        c.y = a.y + (value - a.x) * (b.y - a.y) / (b.x - a.x);
    }
    c.z = ZEBBase::isEqual_D(a.z, b.z) ? a.z : a.z + t * (b.z - a.z);
    c.flag = 1;
    return c;
}

// Twice the signed area of a ring, taken about its first point to keep the terms small.
double ring_area2(const std::vector<ZEBVtnTempFile::Point>& r) {
    if (r.size() < 3) return 0;
    const double ox = r[0].x, oy = r[0].y;
    double a = 0;
    for (size_t i = 1; i + 1 < r.size(); ++i)
        a += (r[i].x - ox) * (r[i + 1].y - oy) - (r[i + 1].x - ox) * (r[i].y - oy);
    return a;
}

// The points of the ring clipped to one side of the line, in order: the ring's own points on
// that side or on the line, and the crossings of its edges that pass from side to side.
template <class Push>
void walk_side(const std::vector<ZEBVtnTempFile::Point>& run, const std::vector<uint8_t>& codes, double value,
               int axis, uint8_t side, Push push) {
    const size_t n = run.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        if (codes[i] == side || codes[i] == ZEBVtnTempFile::kOnLine) push(run[i]);
        if (is_side(codes[i]) && is_side(codes[j]) && codes[i] != codes[j]) push(crossing(run[i], run[j], value, axis));
    }
}

}  // namespace

ZEBVtnTempFile::ZEBVtnTempFile() {
    m_file.adopt(pl::open_unlinked_temp_file());
    // The runs of a part usually fit in memory whole and never reach the disk.
    m_file.set_capacity(size_t(32) << 20);
    m_good = m_file.is_open() && write_i32(0, 0);
}

bool ZEBVtnTempFile::write_i32(int64_t off, int32_t v) {
    unsigned char b[4];
    zeb::put_i32le(b, v);
    if (!m_file.write(uint64_t(off), b, 4)) m_good = false;
    return m_good;
}

void ZEBVtnTempFile::begin_line() {
    // The previous part's runs are never read again: the buffer restarts at the first run.
    m_file.discard();
    if (m_good) write_i32(0, 0);
    m_polygon = false;
    m_firstCount = 0;
    m_writePos = 4;
    m_readPos = 4;
}

void ZEBVtnTempFile::begin_polygon() {
    begin_line();
    m_polygon = true;
}

void ZEBVtnTempFile::add_point(double x, double y, double z) {
    unsigned char b[kPointSize];
    zeb::put_f64le(b, x);
    zeb::put_f64le(b + 8, y);
    zeb::put_f64le(b + 16, z);
    zeb::put_i32le(b + 24, 0);
    if (!m_file.write(uint64_t(m_writePos), b, kPointSize)) m_good = false;
    m_writePos += kPointSize;
    ++m_firstCount;
}

int ZEBVtnTempFile::seek_run(int64_t offset) {
    if (offset == 0 && !write_i32(0, m_firstCount)) return -1;
    if (offset < 0 || offset + 4 > m_writePos) return -1;
    unsigned char b[4];
    if (!m_file.read(uint64_t(offset), b, 4)) {
        m_good = false;
        return -1;
    }
    const int32_t n = zeb::get_i32le(b);
    if (n < 0 || int64_t(n) > (m_writePos - offset - 4) / kPointSize) return -1;
    m_readPos = offset + 4;
    return n;
}

bool ZEBVtnTempFile::read_point(double& x, double& y, double& z, int& flag) {
    unsigned char b[kPointSize];
    if (m_readPos + kPointSize > m_writePos || !m_file.read(uint64_t(m_readPos), b, kPointSize)) {
        x = y = z = 0;
        flag = 0;
        return false;
    }
    x = zeb::get_f64le(b);
    y = zeb::get_f64le(b + 8);
    z = zeb::get_f64le(b + 16);
    flag = zeb::get_i32le(b + 24);
    m_readPos += kPointSize;
    return true;
}

bool ZEBVtnTempFile::load_run(int64_t offset, std::vector<Point>& run) {
    run.clear();
    const int n = seek_run(offset);
    if (n < 0) return false;
    // One read for the whole run: a part's runs are mostly still in the write buffer.
    m_bytes.resize(size_t(n) * size_t(kPointSize));
    if (!m_file.read(uint64_t(m_readPos), m_bytes.data(), m_bytes.size())) {
        m_good = false;
        return false;
    }
    run.resize(size_t(n));
    const unsigned char* b = m_bytes.data();
    for (Point& p : run) {
        p = {zeb::get_f64le(b), zeb::get_f64le(b + 8), zeb::get_f64le(b + 16), zeb::get_i32le(b + 24)};
        b += kPointSize;
    }
    m_readPos += int64_t(m_bytes.size());
    return true;
}

int64_t ZEBVtnTempFile::append_run(const std::vector<Point>& run) {
    const int64_t at = m_writePos;
    m_bytes.resize(4 + run.size() * size_t(kPointSize));
    unsigned char* b = m_bytes.data();
    zeb::put_i32le(b, int32_t(run.size()));
    b += 4;
    for (const Point& p : run) {
        zeb::put_f64le(b, p.x);
        zeb::put_f64le(b + 8, p.y);
        zeb::put_f64le(b + 16, p.z);
        zeb::put_i32le(b + 24, p.flag);
        b += kPointSize;
    }
    if (!m_file.write(uint64_t(at), m_bytes.data(), m_bytes.size())) {
        m_good = false;
        return -1;
    }
    m_writePos = at + int64_t(m_bytes.size());
    return at;
}

bool ZEBVtnTempFile::ring_is_counter_clockwise(const std::vector<Point>& run) {
    const size_t n = run.size();
    if (n == 0) return false;
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point& prev = run[(i + n - 1) % n];
        const Point& next = run[(i + 1) % n];
        area += run[i].y * (prev.x - next.x);
    }
    return ZEBBase::isGreater_D(area, 0) != 0;
}

bool ZEBVtnTempFile::is_counter_clockwise(int64_t offset) {
    std::vector<Point> run;
    return load_run(offset, run) && ring_is_counter_clockwise(run);
}

uint8_t ZEBVtnTempFile::classify_run(const std::vector<Point>& run, double value, int axis,
                                     std::vector<uint8_t>& codes) {
    codes.resize(run.size());
    uint8_t all = 0;
    for (size_t i = 0; i < run.size(); ++i) {
        const double c = axis_coord(run[i], axis);
        codes[i] = ZEBBase::isEqual_D(c, value) ? kOnLine : (c > value ? kAbove : kBelow);
        all |= codes[i];
    }
    return all;
}

void ZEBVtnTempFile::annotate_run(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                                  int axis, bool polygon, std::vector<Annotated>& out) {
    out.clear();
    const size_t n = run.size();
    out.reserve(n + n / 4 + 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = codes[i];
        const bool first = i == 0, last = i + 1 == n;
        const uint8_t p = first ? (polygon ? codes[n - 1] : kNone) : codes[i - 1];
        const uint8_t q = last ? (polygon ? codes[0] : kNone) : codes[i + 1];
        if (c != kOnLine) {
            out.push_back({run[i], 0, c});
            if (is_side(q) && q != c) {
                const Point x = crossing(run[i], run[last ? 0 : i + 1], value, axis);
                out.push_back({x, side_bit(c) + kMarkEnd, kOnLine});
                out.push_back({x, side_bit(q) + kMarkStart, kOnLine});
            }
            continue;
        }
        const bool from = is_side(p), to = is_side(q);
        if (from && to) {
            if (p != q) {
                out.push_back({run[i], side_bit(p) + kMarkEnd, kOnLine});
                out.push_back({run[i], side_bit(q) + kMarkStart, kOnLine});
            } else {
                // Touches the line and returns: it belongs to that side's stretch.
                out.push_back({run[i], 0, p});
            }
        } else if (from) {
            out.push_back({run[i], side_bit(p) + kMarkEnd, kOnLine});
        } else if (to) {
            out.push_back({run[i], side_bit(q) + kMarkStart, kOnLine});
        }
        // Between two points on the line (or an open end and the line) it is left out.
    }
}

void ZEBVtnTempFile::cut_line_runs(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                                   int axis, std::vector<std::vector<Point>>& low, std::vector<std::vector<Point>>& high) {
    // Every edge goes to the side it lies on, cut at its crossing when it passes from one side
    // to the other. An edge along the line goes below, as a run lying on the line does, so
    // that no stretch of the line is lost; consecutive edges of one side form a stretch.
    std::vector<Point> cur;
    cur.reserve(run.size() + 2);
    uint8_t cur_side = kOnLine;
    auto flush = [&] {
        if (cur.size() >= 2) (cur_side == kBelow ? low : high).push_back(cur);
        cur.clear();
    };
    auto add_edge = [&](const Point& a, const Point& b, uint8_t side) {
        if (cur.empty() || side != cur_side) {
            flush();
            cur_side = side;
            cur.push_back(a);
        }
        cur.push_back(b);
    };
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        const uint8_t ca = codes[i], cb = codes[i + 1];
        if (is_side(ca) && is_side(cb) && ca != cb) {
            const Point x = crossing(run[i], run[i + 1], value, axis);
            add_edge(run[i], x, ca);
            add_edge(x, run[i + 1], cb);
        } else {
            add_edge(run[i], run[i + 1], is_side(ca) ? ca : is_side(cb) ? cb : kBelow);
        }
    }
    flush();
}

void ZEBVtnTempFile::pair_crossings(std::vector<Annotated>& ann, int axis, bool ccw, uint8_t side,
                                    std::vector<Pair>& pairs) {
    pairs.clear();
    const int32_t bit = side_bit(side);
    std::vector<int32_t> marks;
    for (size_t k = 0; k < ann.size(); ++k)
        if (ann[k].side != 0 && (ann[k].side & bit)) marks.push_back(int32_t(k));
    // A piece's boundary runs along the cut line from the crossing where the ring leaves the
    // side to the next one where it comes back. With the interior on the left of a
    // counter-clockwise ring that direction is +x above a horizontal line, -x below it, -y east
    // of a vertical line and +y west of it; a clockwise ring reverses each.
    const bool above = side == kAbove;
    bool increasing = axis == 1 ? above : !above;
    if (!ccw) increasing = !increasing;
    // Along the horizontal line the key is x, along the vertical one y.
    auto key = [&](int32_t k) { return axis == 1 ? ann[size_t(k)].p.x : ann[size_t(k)].p.y; };
    std::stable_sort(marks.begin(), marks.end(),
                     [&](int32_t a, int32_t b) { return increasing ? key(a) < key(b) : key(a) > key(b); });
    for (size_t i = 0; i + 1 < marks.size(); i += 2) {
        const Point& a = ann[size_t(marks[i])].p;
        const Point& b = ann[size_t(marks[i + 1])].p;
        if (ZEBBase::isEqual_D(a.x, b.x) && ZEBBase::isEqual_D(a.y, b.y)) {
            ann[size_t(marks[i])].side = 0;
            ann[size_t(marks[i])].code = side;
            ann[size_t(marks[i + 1])].side = 0;
            ann[size_t(marks[i + 1])].code = side;
            continue;
        }
        pairs.push_back({marks[i], marks[i + 1], false});
    }
}

bool ZEBVtnTempFile::trace_polygon_runs(const std::vector<Annotated>& ann, std::vector<Pair>& pairs, uint8_t side,
                                        std::vector<std::vector<Point>>& out) {
    const int32_t end = side_bit(side) + kMarkEnd;
    const size_t n = ann.size();
    std::vector<int32_t> pair_of(n, -1);
    for (size_t i = 0; i < pairs.size(); ++i) {
        pair_of[size_t(pairs[i].first)] = int32_t(i);
        pair_of[size_t(pairs[i].second)] = int32_t(i);
    }
    const size_t limit = 2 * n;
    std::vector<std::vector<Point>> rings;
    for (size_t s = 0; s < pairs.size(); ++s) {
        if (pairs[s].used) continue;
        pairs[s].used = true;
        const size_t stop = size_t(pairs[s].first);
        size_t cur = size_t(pairs[s].second);
        // Room for the whole walk at once: rings are built point by point.
        std::vector<Point> ring;
        ring.reserve(n + 2);
        ring.push_back(ann[cur].p);
        size_t steps = 0;
        for (;;) {
            cur = (cur + 1) % n;
            if (++steps > 2 * limit || ring.size() > limit) return false;
            const Annotated& a = ann[cur];
            if (cur == stop) {
                ring.push_back(a.p);
                break;
            }
            if (a.side == end) {
                ring.push_back(a.p);
                const int32_t q = pair_of[cur];
                if (q < 0) return false;
                Pair& next = pairs[size_t(q)];
                next.used = true;
                // Jump along the cut line to where the ring comes back into this side.
                cur = size_t(next.first) == cur ? size_t(next.second) : size_t(next.first);
                if (cur == stop) break;
                ring.push_back(ann[cur].p);
                continue;
            }
            if (a.side != 0 && !(a.side & side_bit(side))) continue;  // the other side's marks
            // Past a dropped pair of coincident crossings the walk passes a hair-thin spike
            // into the other side; its tip stays out of this side's ring.
            if (a.side == 0 && is_side(a.code) && a.code != side) continue;
            ring.push_back(a.p);
        }
        rings.push_back(std::move(ring));
    }
    for (auto& r : rings) out.push_back(std::move(r));
    return true;
}

void ZEBVtnTempFile::clip_ring_to_side(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                                       int axis, uint8_t side, std::vector<Point>& out) {
    out.clear();
    auto push = [&](const Point& p) {
        if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
    };
    walk_side(run, codes, value, axis, side, push);
    while (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y) out.pop_back();
}

bool ZEBVtnTempFile::clipped_area_agrees(const std::vector<Point>& run, const std::vector<uint8_t>& codes,
                                         double value, int axis, uint8_t side,
                                         const std::vector<std::vector<Point>>& rings) {
    // same_area against clip_ring_to_side's ring, summed as that ring is made instead of
    // stored: the same points in the same order (consecutive repeats skipped), the same origin,
    // and the trailing repeats of the first point that the ring drops are left out.
    bool any = false;
    Point first{}, last{};
    size_t count = 0;
    double area = 0, lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    // Terms of points equal to the first wait: they count only once a different point follows.
    thread_local std::vector<double> held;
    held.clear();
    auto push = [&](const Point& p) {
        if (any && last.x == p.x && last.y == p.y) return;
        if (!any) {
            first = p;
            lo_x = hi_x = p.x;
            lo_y = hi_y = p.y;
            any = true;
        } else {
            lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
            lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
            const bool again = p.x == first.x && p.y == first.y;
            if (!again) {
                for (double t : held) area += t;
                held.clear();
            }
            if (count >= 2) {
                const double t = (last.x - first.x) * (p.y - first.y) - (p.x - first.x) * (last.y - first.y);
                if (again)
                    held.push_back(t);
                else
                    area += t;
            }
        }
        last = p;
        ++count;
    };
    walk_side(run, codes, value, axis, side, push);
    double traced = 0;
    for (const auto& r : rings) traced += ring_area2(r);
    return std::fabs(traced - area) <= 1e-9 * (hi_x - lo_x) * (hi_y - lo_y);
}

bool ZEBVtnTempFile::same_area(const std::vector<std::vector<Point>>& rings, const std::vector<Point>& clip) {
    double lo_x = clip.empty() ? 0 : clip[0].x, hi_x = lo_x, lo_y = clip.empty() ? 0 : clip[0].y, hi_y = lo_y;
    for (const Point& p : clip) {
        lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
    double traced = 0;
    for (const auto& r : rings) traced += ring_area2(r);
    // Rounding of the area sums stays far below a billionth of the box the side's points span.
    return std::fabs(traced - ring_area2(clip)) <= 1e-9 * (hi_x - lo_x) * (hi_y - lo_y);
}

ZEBVtnTempFile::Split ZEBVtnTempFile::split_points(const std::vector<Point>& run, double value, int axis,
                                                   bool polygon, std::vector<std::vector<Point>>& low,
                                                   std::vector<std::vector<Point>>& high, int& runaways) {
    low.clear();
    high.clear();
    if (run.size() < (polygon ? 3u : 2u)) return Split::kNothing;
    // Scratch kept between calls: a piece pass splits runs millions of times.
    thread_local std::vector<uint8_t> codes;
    thread_local std::vector<Annotated> ann;
    thread_local std::vector<Point> clip;
    thread_local std::vector<Pair> pairs;
    const uint8_t all = classify_run(run, value, axis, codes);
    if (!(all & kAbove) || !(all & kBelow)) return (all & kAbove) ? Split::kWholeHigh : Split::kWholeLow;
    if (!polygon) {
        cut_line_runs(run, codes, value, axis, low, high);
        return Split::kCut;
    }
    annotate_run(run, codes, value, axis, true, ann);
    const bool ccw = ring_is_counter_clockwise(run);
    for (uint8_t side : {kBelow, kAbove}) {
        pair_crossings(ann, axis, ccw, side, pairs);
        std::vector<std::vector<Point>>& dst = side == kBelow ? low : high;
        const bool traced = trace_polygon_runs(ann, pairs, side, dst);
        if (!traced) ++runaways;
        // Tracing pairs the crossings of a simple ring. Where that does not hold (a ring
        // that touches itself, coincident crossings, a runaway) the side's area would be
        // lost or wrong: the side then keeps the ring clipped to its half-plane, one ring
        // whose area is exact, joined along the cut line where it has several pieces.
        if (!traced || !clipped_area_agrees(run, codes, value, axis, side, dst)) {
            clip_ring_to_side(run, codes, value, axis, side, clip);
            dst.clear();
            if (clip.size() >= 3 && ring_area2(clip) != 0) dst.push_back(clip);
        }
    }
    return Split::kCut;
}

std::vector<int64_t> ZEBVtnTempFile::split_run(int64_t offset, double value, int axis, int& low_count,
                                               int& high_count) {
    low_count = high_count = 0;
    std::vector<int64_t> result;
    std::vector<Point>& run = m_run;
    if (!load_run(offset, run)) return result;
    std::vector<std::vector<Point>> low, high;
    const Split split = split_points(run, value, axis, m_polygon, low, high, m_runaways);
    if (split == Split::kNothing) return result;
    if (split != Split::kCut) {
        result.push_back(offset);
        (split == Split::kWholeHigh ? high_count : low_count) = 1;
        return result;
    }
    for (const auto& r : low) {
        const int64_t at = append_run(r);
        if (at < 0) return {};
        result.push_back(at);
    }
    for (const auto& r : high) {
        const int64_t at = append_run(r);
        if (at < 0) return {};
        result.push_back(at);
    }
    low_count = int(low.size());
    high_count = int(high.size());
    return result;
}
