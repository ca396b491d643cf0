// The main-file writer's appends, read-backs and patches, cached and past the cache, against a
// plain copy of the same bytes kept in memory, and the file read back with plain reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnOutputFile.h"

namespace {

std::string scratch(const std::string& name) {
    const char* base = std::getenv("QUENDEL_TEST_TMP");
    return std::string(base && *base ? base : "/tmp") + "/quendel_outputfile_" + name;
}

std::vector<unsigned char> read_all(const std::string& path) {
    pl::File f;
    uint64_t size = 0;
    std::vector<unsigned char> b;
    if (!f.open(path, pl::File::Mode::ReadOnly) || !f.size(size)) return b;
    b.resize(size_t(size));
    if (size > 0 && !f.read_at(0, b.data(), b.size())) b.clear();
    return b;
}

}  // namespace

TEST(VtnOutputFile, AppendsReadsAndPatchesMatchAPlainCopy) {
    constexpr size_t MiB = size_t(1) << 20;
    // Totals around the 8 MiB chunks and the alignment of uncached writes.
    const size_t totals[] = {0, 1, 4095, 8 * MiB, 8 * MiB + 1, 17 * MiB + 4097, 41 * MiB + 13};
    for (bool uncached : {false, true}) {
        for (size_t total : totals) {
            SCOPED_TRACE(std::string(uncached ? "uncached " : "cached ") + std::to_string(total));
            const std::string path = scratch(std::to_string(total));
            vtn::OutputFile out;
            ASSERT_TRUE(out.create(path, uncached));
            std::mt19937 rng(unsigned(total) + (uncached ? 7u : 0u));
            std::vector<unsigned char> want;
            std::vector<unsigned char> chunk, got;
            while (want.size() < total) {
                // Appends of a byte up to a few MiB, so that some cross several chunks at once.
                const size_t n = std::min(total - want.size(), size_t(rng() % 5 == 0 ? rng() % (3 * MiB) : rng() % 5000 + 1));
                chunk.resize(n);
                for (unsigned char& b : chunk) b = static_cast<unsigned char>(rng());
                ASSERT_TRUE(out.append(chunk.data(), chunk.size()));
                want.insert(want.end(), chunk.begin(), chunk.end());
                ASSERT_EQ(out.size(), want.size());
                // Read back anywhere, mostly near the end (what a block pass does), and patch.
                for (int k = 0; k < 3 && !want.size() == 0; ++k) {
                    const size_t len = std::min(want.size(), size_t(rng() % 70000 + 1));
                    const size_t back = rng() % 2 ? rng() % (want.size() - len + 1) : want.size() - len - (rng() % (want.size() - len + 1)) / 8;
                    got.assign(len, 0);
                    ASSERT_TRUE(out.read(back, got.data(), len)) << back << "+" << len;
                    ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin() + long(back))) << back << "+" << len;
                    if (rng() % 4 == 0) {
                        const size_t at = rng() % want.size(), m = std::min(want.size() - at, size_t(rng() % 20 + 1));
                        for (size_t i = 0; i < m; ++i) want[at + i] = static_cast<unsigned char>(rng());
                        ASSERT_TRUE(out.patch(at, want.data() + at, m));
                    }
                }
            }
            EXPECT_FALSE(out.read(want.size(), got.data(), 1));  // nothing behind the end
            // The header patch a set gets last.
            if (want.size() >= 12) {
                const unsigned char len[4] = {1, 2, 3, 4};
                std::copy(len, len + 4, want.begin() + 8);
                ASSERT_TRUE(out.patch(8, len, 4));
            }
            ASSERT_TRUE(out.finish());
            out.close();
            const auto file = read_all(path);
            EXPECT_EQ(file.size(), want.size());
            EXPECT_TRUE(file == want);
            pl::remove_regular_file(path);
        }
    }
}

TEST(VtnOutputFile, RefusesAFolderAndReadsOutsideWhatWasWritten) {
    vtn::OutputFile out;
    EXPECT_FALSE(out.create("/", true));
    const std::string path = scratch("small");
    ASSERT_TRUE(out.create(path, true));
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(out.append(b, sizeof b));
    EXPECT_FALSE(out.read(4, b, 5));
    EXPECT_FALSE(out.patch(7, b, 2));
    EXPECT_TRUE(out.finish());
    out.close();
    EXPECT_EQ(read_all(path).size(), 8u);
    pl::remove_regular_file(path);
}
