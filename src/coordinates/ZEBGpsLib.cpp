#include "coordinates/ZEBGpsLib.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/ZEBTransCoord.h"
#include "platform/PlatformFile.h"

namespace {
constexpr int kLineBuffer = 256;
constexpr int kTimeField = 12;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The transform hook of both readers, given the definition beside the host program.
std::unique_ptr<ZEBTransCoord, ZEBObjectReleaser> make_transform() {
    std::unique_ptr<ZEBTransCoord, ZEBObjectReleaser> t(new ZEBTransCoord());
    const std::wstring def = zeb::widen((pl::executable_dir() + "/coordtransfer/coordtransfer.txt").c_str());
    t->ini_transdefine(def.c_str());  // no definition is accepted; points pass unchanged
    return t;
}

FilePtr open_log(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    return FilePtr(std::fopen(zeb::narrow(path).c_str(), "rb"));
}

// Positions of the first `want` commas of line; returns how many were found.
int find_commas(const char* line, const char* commas[], int want) {
    int found = 0;
    for (const char* p = line; *p != '\0' && found < want; ++p)
        if (*p == ',') commas[found++] = p;
    return found;
}

double field_number(const char* begin, const char* end) {
    return zeb::parse_double_prefix(std::string(begin, end).c_str());
}

// The point of fields 0 and 1 through the transform; false when x or y is 0 (or no number).
bool take_point(const char* line, const char* const commas[], const ZEBTransCoord& transform, double& x,
                double& y) {
    const double fx = field_number(line, commas[0]);
    const double fy = field_number(commas[0] + 1, commas[1]);
    if (fx == 0.0 || fy == 0.0) return false;
    const POINT_Z p = transform.trans_point(POINT_Z{fx, fy, 0.0});
    x = p.x;
    y = p.y;
    return true;
}

// hhmmss at s; false unless all six are digits of a valid time of day.
bool parse_hhmmss(const char* s, int& h, int& m, int& sec) {
    for (int i = 0; i < 6; ++i)
        if (s[i] < '0' || s[i] > '9') return false;  // also stops at the terminator
    h = (s[0] - '0') * 10 + (s[1] - '0');
    m = (s[2] - '0') * 10 + (s[3] - '0');
    sec = (s[4] - '0') * 10 + (s[5] - '0');
    return h < 24 && m < 60 && sec <= 60;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Today's local date with the given time of day, counted as if it were UTC.
time_t today_at(int h, int m, int s) {
    const pl::LocalTime now = pl::local_now();
    const int64_t days = days_from_civil(now.year, static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
    return static_cast<time_t>(days * 86400 + h * 3600 + m * 60 + s);
}
}  // namespace

int ZEBGpsLib::READLINE(FILE* file, char* buf, int size, char) {
    if (buf == nullptr || size <= 0) return 1;
    std::memset(buf, 0, static_cast<std::size_t>(size));
    int stored = 0;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
        if (stored < size - 1) buf[stored++] = static_cast<char>(c);
    return stored == 0 ? 1 : 0;
}

int ZEBGpsLib::ReadGpsXY(const wchar_t* path, double* xs, double* ys, int capacity) {
    const auto transform = make_transform();
    FilePtr file = open_log(path);
    if (!file || xs == nullptr || ys == nullptr) return 0;
    int count = 0;
    char line[kLineBuffer];
    while (count < capacity && READLINE(file.get(), line, kLineBuffer, '\n') == 0) {
        const char* commas[2];
        if (find_commas(line, commas, 2) < 2) continue;
        if (take_point(line, commas, *transform, xs[count], ys[count])) ++count;
    }
    return count;
}

int ZEBGpsLib::ReadGpsXYByDate(const wchar_t* path, time_t from, time_t to, int capacity, double*& xs,
                               double*& ys) {
    const auto transform = make_transform();
    FilePtr file = open_log(path);
    if (!file) return 0;
    if (capacity < 0 || xs == nullptr || ys == nullptr) capacity = 0;
    double* px = xs;
    double* py = ys;
    int count = 0;
    char line[kLineBuffer];
    for (;;) {
        if (count >= capacity) {
            // Grow both before the line so that there is always room for one more point;
            // by half again, so that a long log costs a few copies, not one per point.
            if (count == INT_MAX) break;
            const std::size_t want = std::max<std::size_t>(std::size_t(count) + 1, std::size_t(count) + count / 2);
            const std::size_t bytes = std::min<std::size_t>(want, INT_MAX) * sizeof(double);
            double* nx = static_cast<double*>(ZEBRealloc(px, bytes));
            if (nx != nullptr) px = nx;
            double* ny = nx ? static_cast<double*>(ZEBRealloc(py, bytes)) : nullptr;
            if (ny != nullptr) py = ny;
            if (nx == nullptr || ny == nullptr) break;  // out of memory: keep what was read
            // Both blocks may hold more than was asked.
            const std::size_t room = std::min(ZEBBlockUsableSize(px), ZEBBlockUsableSize(py)) / sizeof(double);
            capacity = int(std::min<std::size_t>(room, INT_MAX));
        }
        if (READLINE(file.get(), line, kLineBuffer, '\n') != 0) break;
        const char* commas[kTimeField];
        if (find_commas(line, commas, kTimeField) < kTimeField) continue;
        int h, m, s;
        if (!parse_hhmmss(commas[kTimeField - 1] + 1, h, m, s)) continue;
        const time_t t = today_at(h, m, s);
        if (t < from || t > to) continue;
        if (take_point(line, commas, *transform, px[count], py[count])) ++count;
    }
    xs = px;
    ys = py;
    return count;
}
