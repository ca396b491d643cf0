// Oracle: a byte vector holding what every write put where, against the file's bytes read back
// through the buffers and, after a flush, straight from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnBufferedFile.h"

namespace {

// Appends, patches behind and across the pending bytes, reads forward and jumping (also of
// bytes still pending), with a write buffer of the default size and one of several chunks.
TEST(VtnBufferedFile, ReadsSeeEveryWriteWhateverTheBuffersHold) {
    for (size_t capacity : {size_t(0), size_t(1) << 18}) {
        vtn::BufferedFile f(pl::open_unlinked_temp_file());
        ASSERT_TRUE(f.is_open());
        f.set_capacity(capacity);
        std::vector<unsigned char> model;
        std::mt19937 rng(7);
        uint64_t end = 0, last_read = 0;
        for (int step = 0; step < 4000; ++step) {
            const int op = int(rng() % 10);
            if (op < 5 || end == 0) {
                // Append, sometimes a block larger than a chunk.
                const size_t n = rng() % 50 == 0 ? 70000 + rng() % 5000 : 1 + rng() % 300;
                std::vector<unsigned char> b(n);
                for (auto& c : b) c = static_cast<unsigned char>(rng());
                ASSERT_TRUE(f.write(end, b.data(), n));
                model.insert(model.end(), b.begin(), b.end());
                end += n;
            } else if (op < 7) {
                // Patch somewhere already written, often just read, possibly running past the end.
                const uint64_t at = op == 6 ? std::min(end - 1, last_read + rng() % 100) : rng() % end;
                const size_t n = 1 + rng() % 64;
                std::vector<unsigned char> b(n);
                for (auto& c : b) c = static_cast<unsigned char>(rng());
                ASSERT_TRUE(f.write(at, b.data(), n));
                if (at + n > model.size()) model.resize(at + n);
                std::copy(b.begin(), b.end(), model.begin() + long(at));
                end = model.size();
            } else {
                const uint64_t at = op == 7 && end > 200 ? end - 1 - rng() % 200 : rng() % end;
                const size_t n = size_t(1 + rng() % std::min<uint64_t>(end - at, 5000));
                std::vector<unsigned char> got(n);
                ASSERT_TRUE(f.read(at, got.data(), n, op == 9)) << step;
                last_read = at;
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + long(at))) << "step " << step;
            }
        }
        ASSERT_TRUE(f.flush());
        std::vector<unsigned char> all(model.size());
        ASSERT_TRUE(f.file().read_at(0, all.data(), all.size()));
        EXPECT_EQ(all, model);
        // Reading past the end is a short read, not stale bytes.
        unsigned char b[8];
        EXPECT_FALSE(f.read(end - 4, b, sizeof b));
    }
}

}  // namespace
