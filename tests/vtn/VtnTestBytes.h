// Test-side little-endian packing, independent of the library's own layout code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vtntest {

// Builds expected byte strings and reads integers and doubles back, using shifts so that the
// lowest byte comes first whatever the host's integer order. The appenders return the object
// itself, so calls chain into a record layout.
struct Bytes {
    std::vector<unsigned char> b;
    Bytes& i32(int32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
        return *this;
    }
    Bytes& f64(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int k = 0; k < 8; ++k) b.push_back(uint8_t(u >> (8 * k)));
        return *this;
    }
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
};

inline int32_t rd_i32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline double rd_f64(const unsigned char* p) {
    uint64_t u = 0;
    // Starts from the highest byte, so p[0] ends up lowest.
    for (int k = 7; k >= 0; --k) u = (u << 8) | p[k];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace vtntest
