/*
 * Exercises ZEBFile on real files in a temporary directory, and checks the time and system
 * information helpers. The fixture gives each test a fresh directory and removes it afterwards;
 * spit prepares a file without going through the class, and slurp reads the result independently
 * of the ZEBFile handle. Objects from createFile and openFile belong to the caller, so the tests
 * delete them. The random test repeats each edit on a std::string and compares the two after each
 * step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base_lib/ZEBFile.h"
#include "platform/Utf8.h"

namespace {

class ZEBFileTest : public testing::Test {
protected:
    // The result of mkdir is ignored because the root may exist already; if the root is unusable,
    // mkdtemp fails. It rewrites the X characters in place, so dir_ is set only after it succeeds
    // and TearDown removes nothing otherwise.
    void SetUp() override {
        const char* base = std::getenv("QUENDEL_TEST_TMP");
        std::string root = (base && *base) ? base : "/tmp";
        ::mkdir(root.c_str(), 0777);
        std::string tmpl = root + "/zebfile_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::wstring wide(const std::string& s) { return pl::utf8_to_wide(s); }
    // A missing file also reads as an empty string, so absence needs its own check, as access does
    // in the missing file test.
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on.
    static void spit(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string dir_;
};

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // Neighbouring bytes differ by 31 modulo 256 and the sequence repeats only after 256 bytes, so
    // a block moved to a slightly wrong place shows up. Seed 1 starts with 8, 39, 70.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
    return s;
}

TEST_F(ZEBFileTest, CreateFileMakesOneZeroByteAndRefusesToOverwriteUnlessAsked) {
    const std::string p = path("new.bin");
    ZEBFile* f = ZEBFile::createFile(wide(p).c_str(), false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFileSize(nullptr), 1u);
    EXPECT_EQ(slurp(p), std::string(1, '\0'));
    EXPECT_EQ(std::wstring(f->getFileName()), wide(p));
    delete f;

    spit(p, "keep me");
    EXPECT_EQ(ZEBFile::createFile(wide(p).c_str(), false), nullptr);
    EXPECT_EQ(slurp(p), "keep me");
    f = ZEBFile::createFile(wide(p).c_str(), true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(p), std::string(1, '\0'));
    delete f;
    EXPECT_EQ(ZEBFile::createFile(wide(path("no/such/dir.bin")).c_str(), true), nullptr);
}

TEST_F(ZEBFileTest, AMissingFileFailsEveryOperation) {
    const std::wstring p = wide(path("missing.bin"));
    EXPECT_EQ(ZEBFile::openFile(p.c_str()), nullptr);
    ZEBFile f(p.c_str());
    EXPECT_FALSE(f.is_open());
    char buf[4] = {};
    // Even a zero-length read fails without a file, though on the ten-byte file below it succeeds
    // at offset 10.
    EXPECT_FALSE(f.readBytes(0, 0, buf));
    EXPECT_FALSE(f.writeBytes(0, 4, "abcd"));
    EXPECT_FALSE(f.insertBytes(0, 4, "abcd", true));
    EXPECT_FALSE(f.deleteBytes(0, 0));
    EXPECT_EQ(f.getFileSize(nullptr), 0u);
    EXPECT_FALSE(::access(path("missing.bin").c_str(), F_OK) == 0) << "nothing was created";
}

TEST_F(ZEBFileTest, ReadsPastTheEndAndNegativeSizesFailWithoutTouchingTheBuffer) {
    const std::string p = path("ten.bin");
    spit(p, "0123456789");
    ZEBFile* f = ZEBFile::openFile(wide(p).c_str());
    ASSERT_NE(f, nullptr);
    char buf[16];
    struct Case {
        uint32_t off, len;
        bool ok;
    };
    // A range must end at or before the file size without 32-bit wraparound. 5 + 4294967295 wraps
    // to 4 and 4294967295 + 2 wraps to 1, which would both look valid in a 10-byte file. Offset 10
    // is accepted only with length 0.
    const Case cases[] = {
        {0, 10, true}, {9, 1, true}, {10, 0, true}, {0, 11, false}, {10, 1, false},
        {11, 0, false}, {5, uint32_t(-1), false}, {0, uint32_t(-5), false}, {uint32_t(-1), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.off << "+" << c.len);
        // The fill makes a partial copy visible, so a rejected read must leave all 16 bytes as
        // they were.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(f->readBytes(c.off, c.len, buf), c.ok);
        if (!c.ok) {
            EXPECT_EQ(std::string(buf, 16), std::string(16, '#'));
        }
    }
    ASSERT_TRUE(f->readBytes(3, 4, buf));
    EXPECT_EQ(std::string(buf, 4), "3456");
    const char src[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(f->writeBytes(0, uint32_t(-1), src));
    EXPECT_FALSE(f->insertBytes(0, uint32_t(-2), src, true));
    EXPECT_FALSE(f->insertBytes(11, 1, src, true)) << "offset beyond the end";
    EXPECT_FALSE(f->deleteBytes(5, 6));
    EXPECT_FALSE(f->deleteBytes(0, uint32_t(-1)));
    EXPECT_FALSE(f->deleteBytes(11, 0));
    EXPECT_EQ(slurp(p), "0123456789") << "failed calls change nothing";
    EXPECT_TRUE(f->deleteBytes(10, 0));
    EXPECT_TRUE(f->deleteBytes(4, 0));
    EXPECT_EQ(slurp(p), "0123456789");
    delete f;
}

TEST_F(ZEBFileTest, InsertWithoutGrowKeepsTheSizeAcrossSeveralPieces) {
    const std::string p = path("hundred.bin");
    const std::string old = pattern(100, 1);
    // The 85 old bytes that survive behind the insertion fit in one block of 65536, but with 7
    // they make 12 full blocks and one byte over, and with 1 a block each.
    for (uint32_t block : {65536u, 7u, 1u}) {
        SCOPED_TRACE(block);
        spit(p, old);
        ZEBFile* f = ZEBFile::openFile(wide(p).c_str());
        ASSERT_NE(f, nullptr);
        f->set_block_size(block);
        ASSERT_TRUE(f->insertBytes(10, 5, "NEWXX", false));
        const std::string now = slurp(p);
        ASSERT_EQ(now.size(), 100u);
        EXPECT_EQ(now.substr(0, 10), old.substr(0, 10));
        EXPECT_EQ(now.substr(10, 5), "NEWXX");
        // The size stays at 100, so the five bytes inserted at 10 push the last five old bytes off
        // the end.
        EXPECT_EQ(now.substr(15), old.substr(10, 85));
        // At the end nothing moves and the bytes are appended either way.
        ASSERT_TRUE(f->insertBytes(100, 3, "end", false));
        ASSERT_TRUE(f->insertBytes(103, 2, "EN", true));
        EXPECT_EQ(slurp(p).substr(100), "endEN");
        delete f;
    }
}

// Random inserts, deletes and writes against a string model, with a block size small enough
// that every move takes several pieces.
TEST_F(ZEBFileTest, RandomEditsMatchAStringModel) {
    const std::string p = path("model.bin");
    std::mt19937 rng(20240601);
    // The model never exceeds 439 bytes, so 4096 covers moves in a single piece while the small
    // sizes split them.
    for (uint32_t block : {1u, 3u, 16u, 4096u}) {
        SCOPED_TRACE(block);
        std::string model = pattern(50, block);
        spit(p, model);
        ZEBFile* f = ZEBFile::openFile(wide(p).c_str());
        ASSERT_NE(f, nullptr);
        f->set_block_size(block);
        for (int step = 0; step < 300; ++step) {
            const uint32_t S = static_cast<uint32_t>(model.size());
            const int op = static_cast<int>(rng() % 4);
            const uint32_t off = static_cast<uint32_t>(rng() % (S + 4));  // sometimes beyond S
            const uint32_t n = static_cast<uint32_t>(rng() % 40);
            const std::string bytes = pattern(n, static_cast<unsigned>(step));
            SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " off " << off << " n " << n);
            bool expect = true;
            bool got = false;
            if (op == 0 || op == 1) {  // insert, growing or not
                const bool grow = op == 0;
                expect = off <= S;
                got = f->insertBytes(off, n, bytes.data(), grow);
                if (expect) {
                    std::string next = model.substr(0, off) + bytes + model.substr(off);
                    // Without growing, the file keeps its size unless the new bytes themselves
                    // reach past the end. With S = 50, n = 10 and off = 45 the result is 55 bytes
                    // long; with off = 10 it stays at 50 and loses its last 10.
                    next.resize(grow ? S + n : std::max<std::size_t>(S, off + n));
                    model = next;
                }
            } else if (op == 2) {
                expect = uint64_t(off) + n <= S;
                got = f->deleteBytes(off, n);
                if (expect) model.erase(off, n);
            } else {
                const uint32_t woff = std::min<uint32_t>(off, S);  // writes never leave a hole
                got = f->writeBytes(woff, n, bytes.data());
                if (model.size() < woff + n) model.resize(woff + n);
                model.replace(woff, n, bytes);
            }
            ASSERT_EQ(got, expect);
            ASSERT_EQ(f->getFileSize(nullptr), model.size());
            // Reading through a separate stream while f is still open shows that each change has
            // reached the file by the time the call returns.
            ASSERT_EQ(slurp(p), model);
            if (model.size() > 400) {  // keep the file small
                ASSERT_TRUE(f->deleteBytes(0, 200));
                model.erase(0, 200);
            }
        }
        std::string back(model.size(), '\0');
        ASSERT_TRUE(f->readBytes(0, static_cast<uint32_t>(model.size()), back.data()));
        EXPECT_EQ(back, model);
        delete f;
    }
}

TEST_F(ZEBFileTest, OpenFileAcceptsAReadOnlyFileWhoseChangesFail) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    const std::string p = path("ro.bin");
    spit(p, "abc");
    ::chmod(p.c_str(), 0444);
    ZEBFile* f = ZEBFile::openFile(wide(p).c_str());
    ASSERT_NE(f, nullptr);
    char buf[3];
    EXPECT_TRUE(f->readBytes(0, 3, buf));
    EXPECT_FALSE(f->writeBytes(0, 1, "x"));
    EXPECT_TRUE(f->readBytes(0, 3, buf)) << "a failed change leaves the file readable";
    delete f;
    EXPECT_EQ(slurp(p), "abc");
}

TEST_F(ZEBFileTest, CopyRefusesAnExistingTargetUnlessAsked) {
    const std::string a = path("a.bin"), b = path("b.bin");
    spit(a, "source");
    spit(b, "target");
    ZEBFile* f = ZEBFile::openFile(wide(a).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->copy(wide(b).c_str(), false));
    EXPECT_EQ(slurp(b), "target");
    EXPECT_TRUE(f->copy(wide(b).c_str(), true));
    EXPECT_EQ(slurp(b), "source");
    delete f;
}

TEST(ZEBTime, FileTimeToTimeTTruncatesTowardZero) {
    // The times count 100-nanosecond ticks from 1601, and 116444736000000000 is the start of 1970.
    // One tick before it is -0.0000001 seconds, which truncates to 0 where rounding down would
    // give -1. Times before 1970 need a signed difference.
    const struct {
        uint64_t fileTime;
        int64_t seconds;
    } cases[] = {
        {116444736000000000ULL, 0},
        {116444736010000000ULL, 1},
        {116444736019999999ULL, 1},
        {116444735999999999ULL, 0},
        {116444735990000000ULL, -1},
        {0, -11644473600LL},
        {133000000000000000ULL, 1655526400LL},  // 2022-06-18 04:26:40 UTC
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a call that writes nothing is noticed.
        int64_t r = 12345;
        ZEBTime::FileTimeToTime_t(c.fileTime, &r);
        EXPECT_EQ(r, c.seconds) << c.fileTime;
    }
    ZEBTime::FileTimeToTime_t(0, nullptr);
}

TEST(ZEBTime, CountsForwardInNanosecondTicks) {
    ZEBTime t;
    const int64_t a = t.get_quad();
    const int64_t b = t.get_quad();
    EXPECT_GE(a, 0);
    // Two readings may fall on the same tick, so only going backwards is an error.
    EXPECT_GE(b, a);
    EXPECT_GE(t.get_time(), 0.0);
    ZEBSystemInfo info;
    EXPECT_EQ(info.get_AllocationGranularity(), 65536u);
}

}  // namespace
