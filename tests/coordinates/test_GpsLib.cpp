// GPS text logs from fixtures written here; expected times from the C library's timegm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/ZEBGpsLib.h"
#include "coordinates/ZEBTransCoord.h"

namespace {
// The lambda runs once, on the first call, and its result is kept in the static, so all logs of
// one run share a folder. An environment folder is used if mkdir succeeds; otherwise a fresh
// mkdtemp folder is made, and plain /tmp is the last resort.
std::string temp_folder() {
    static std::string dir = [] {
        if (const char* t = std::getenv("QUENDEL_TEST_TMP")) {
            std::string d = std::string(t) + "/coordinates_gps";
            std::string cmd = "mkdir -p '" + d + "'";
            if (std::system(cmd.c_str()) == 0) return d;
        }
        char tmpl[] = "/tmp/quendel_gps_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// The ofstream is a temporary, so it is flushed and closed at the end of its statement and the
// reader sees the whole text. Binary mode keeps "\r\n" and a lone "\r" exactly as the tests wrote
// them.
std::wstring write_log(const char* name, const std::string& text) {
    const std::string path = temp_folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return zeb::widen(path.c_str());
}

// x, y, ten unused fields, then the time field after the twelfth comma.
std::string dated(const std::string& x, const std::string& y, const std::string& time) {
    std::string s = x + "," + y + ",";
    // x and y have already brought two commas; these ten make twelve, which puts the time right
    // behind the last one.
    for (int i = 0; i < 10; ++i) s += "f,";
    return s + time + "\n";
}

struct Pt {
    double x, y;
};

TEST(GpsLib, ReadsPointsSkippingBadLinesUntilAnEmptyLine) {
    // Line by line: the first is taken; the next two have a zero coordinate; "abc" is no number;
    // "116.5,39.7" has no comma after y; the line with 290 letters is taken in spite of its
    // length, as is the one ending in "\r\n". The empty line then ends the reading, so 119 is
    // never reached.
    const std::string text = "116.3,39.9,a,b\n"
                             "0,39.9,x,\n"
                             "116.3,0,y,\n"
                             "abc,39.9,\n"
                             "116.5,39.7\n" +
                             std::string("117.5,40.25,") + std::string(290, 'z') + ",1,2\n" +
                             "118,41,\r\n"
                             "\n"
                             "119,42,\n";
    const std::wstring path = write_log("points.txt", text);
    const Pt want[] = {{116.3, 39.9}, {117.5, 40.25}, {118, 41}};
    std::vector<double> xs(8, -1), ys(8, -1);
    ASSERT_EQ(ZEBGpsLib::ReadGpsXY(path.c_str(), xs.data(), ys.data(), 8), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(xs[i], want[i].x);
        EXPECT_EQ(ys[i], want[i].y);
    }
    // The arrays start at -1, so this also proves that nothing was stored past the returned count.
    EXPECT_EQ(xs[3], -1);
}

TEST(GpsLib, StopsAtTheCallersCapacity) {
    std::string text;
    // Gives x = 101 to 106, so the third and last point that fits has x = 103.
    for (int i = 1; i <= 6; ++i) text += std::to_string(100 + i) + ",30," + std::to_string(i) + "\n";
    const std::wstring path = write_log("many.txt", text);
    std::vector<double> xs(3), ys(3);  // exactly three: a write past them shows under the sanitizer
    EXPECT_EQ(ZEBGpsLib::ReadGpsXY(path.c_str(), xs.data(), ys.data(), 3), 3);
    EXPECT_EQ(xs[2], 103);
    EXPECT_EQ(ZEBGpsLib::ReadGpsXY(path.c_str(), xs.data(), ys.data(), 0), 0);
    // Null arrays, like a missing file below, count as no points instead of failing.
    EXPECT_EQ(ZEBGpsLib::ReadGpsXY(path.c_str(), nullptr, nullptr, 3), 0);
    const std::wstring missing = zeb::widen((temp_folder() + "/no_such_log.txt").c_str());
    EXPECT_EQ(ZEBGpsLib::ReadGpsXY(missing.c_str(), xs.data(), ys.data(), 3), 0);
    double* px = nullptr;
    double* py = nullptr;
    EXPECT_EQ(ZEBGpsLib::ReadGpsXYByDate(missing.c_str(), 0, 1, 0, px, py), 0);
}

// The log lines carry only a time of day, so the tests need the current local date to build a
// window around them.
std::tm today() {
    const time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// Today's local date at h:m:s, counted as UTC.
time_t at(const std::tm& day, int h, int m, int s) {
    // timegm takes the fields as UTC, so no zone offset is applied to the local date. Clearing the
    // daylight flag keeps it from depending on the season.
    std::tm t = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = 0;
    return timegm(&t);
}

// With a window from 08:00:00 to 09:00:00 just three lines pass: 116.1 at 08:30:15, 116.3 exactly
// on the lower bound and 116.4 exactly on the upper one, its "\r" ignored. The others are a second
// outside, have a letter, nothing or hour 25 as their time, a zero x, only eleven commas, or a
// time that is cut or short. The point 118 follows the empty line.
TEST(GpsLib, DatedReaderKeepsTheInclusiveWindow) {
    // The twelfth comma of this line sits at byte 251, so only "083" of its time is read.
    std::string cut = "116.9,39.9,";
    // Two commas from the coordinates and nine here; the padding below then fills the text to 251
    // bytes, so the next comma is the twelfth and has the zero-based index 251.
    for (int i = 0; i < 9; ++i) cut += "f,";
    cut += std::string(251 - cut.size(), 'p') + ",083015,tail\n";
    const std::string text = dated("116.1", "39.1", "083015.00,rest") + dated("116.2", "39.2", "075959") +
                             dated("116.3", "39.3", "080000") + dated("116.4", "39.4", "090000\r") +
                             dated("116.5", "39.5", "090001") + dated("116.6", "39.6", "08a015") +
                             dated("116.7", "39.7", "") + dated("116.8", "39.8", "250000") +
                             dated("0", "39.9", "083000") + "117,40,f,f,f,f,f,f,f,f,f,083000\n" + cut +
                             dated("116.0", "39.0", "0830") + "\n" + dated("118", "41", "083000");
    const std::wstring path = write_log("dated.txt", text);
    const std::tm day = today();
    double* xs = nullptr;
    double* ys = nullptr;
    const int n = ZEBGpsLib::ReadGpsXYByDate(path.c_str(), at(day, 8, 0, 0), at(day, 9, 0, 0), 0, xs, ys);
    // The window was built from the date before the call. If midnight passed in between, the
    // reader may have used another day and the count would mean nothing.
    if (today().tm_mday != day.tm_mday) GTEST_SKIP() << "the date changed while reading";
    ASSERT_EQ(n, 3);
    ASSERT_NE(xs, nullptr);
    EXPECT_EQ(xs[0], 116.1);
    EXPECT_EQ(ys[1], 39.3);
    EXPECT_EQ(xs[2], 116.4);
    // Grown before every line once full: one element more than the points found.
    xs[n] = ys[n] = 0;
    ZEBFree(xs);
    ZEBFree(ys);

    // Arrays of the caller's grow and keep what was read into them.
    double* gx = static_cast<double*>(ZEBMalloc(sizeof(double)));
    double* gy = static_cast<double*>(ZEBMalloc(sizeof(double)));
    // The start capacity is 1 and both ends of the window are 08:30:15, so only the point at that
    // very second fits. The arrays come from ZEBMalloc because the reader may replace them; gx and
    // gy must be freed through the values they hold after the call.
    EXPECT_EQ(ZEBGpsLib::ReadGpsXYByDate(path.c_str(), at(day, 8, 30, 15), at(day, 8, 30, 15), 1, gx, gy), 1);
    EXPECT_EQ(gx[0], 116.1);
    ZEBFree(gx);
    ZEBFree(gy);
}

TEST(GpsLib, DatedReaderGrowsItsArraysInProportionToTheLog) {
    constexpr int kPoints = 20000;
    std::string text;
    // x runs from 100000 to 119999, so the last element shows whether earlier growth steps kept
    // the order and the content.
    for (int i = 0; i < kPoints; ++i) text += dated(std::to_string(100000 + i), "30.5", "120000");
    const std::wstring path = write_log("long.txt", text);
    const std::tm day = today();
    double* xs = nullptr;
    double* ys = nullptr;
    const int n = ZEBGpsLib::ReadGpsXYByDate(path.c_str(), at(day, 0, 0, 0), at(day, 23, 59, 59), 0, xs, ys);
    if (today().tm_mday != day.tm_mday) GTEST_SKIP() << "the date changed while reading";
    ASSERT_EQ(n, kPoints);
    EXPECT_EQ(xs[kPoints - 1], 100000 + kPoints - 1);
    EXPECT_EQ(ys[kPoints - 1], 30.5);
    // Room for one more, and no more than the last growth step (half again) beyond it.
    for (double* a : {xs, ys}) {
        // For 20000 points the block must hold at least 20001 * 8 = 160008 bytes and at most
        // 160000 * 3 / 2 + 1024 = 241024.
        EXPECT_GE(ZEBBlockUsableSize(a), (kPoints + 1) * sizeof(double));
        EXPECT_LE(ZEBBlockUsableSize(a), kPoints * sizeof(double) * 3 / 2 + 1024);
    }
    ZEBFree(xs);
    ZEBFree(ys);
}

TEST(GpsLib, TransformHookPassesPointsUnchanged) {
    ZEBTransCoord t;
    // Loading the definition fails, yet trans_point must stay usable and hand the point back as it
    // came.
    EXPECT_FALSE(t.ini_transdefine(L"/nonexistent/coordtransfer.txt"));
    const POINT_Z p = t.trans_point({1.5, -2.5, 3});
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, -2.5);
    EXPECT_EQ(p.z, 3);
}
}  // namespace
