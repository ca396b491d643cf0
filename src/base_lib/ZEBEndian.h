/*
 * Reads and writes integers and floating-point values at a byte pointer in a stated byte order,
 * whatever the order of the host. The unsigned 32-bit functions do the shifting, and the signed,
 * 64-bit and floating-point ones build on them. No bounds are checked: the caller must provide as
 * many bytes as the type is wide.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Explicit-byte-order reads and writes for every file layout of the library.
namespace zeb {

inline uint16_t get_u16le(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const unsigned char* p) {
    // Each byte is widened before the shift, since a byte promoted to int could reach the sign bit
    // when shifted by 24. Bytes 01 02 03 04 give 0x04030201 here and 0x01020304 in get_u32be.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t get_u32be(const unsigned char* p) {
    return uint32_t(p[3]) | (uint32_t(p[2]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[0]) << 24);
}
inline int32_t get_i32le(const unsigned char* p) { return static_cast<int32_t>(get_u32le(p)); }
inline int32_t get_i32be(const unsigned char* p) { return static_cast<int32_t>(get_u32be(p)); }
inline uint64_t get_u64le(const unsigned char* p) {
    return uint64_t(get_u32le(p)) | (uint64_t(get_u32le(p + 4)) << 32);
}
inline double get_f64le(const unsigned char* p) {
    uint64_t u = get_u64le(p);
    double d;
    // Copying the bits avoids the aliasing and alignment trouble of a pointer cast.
    std::memcpy(&d, &u, 8);
    return d;
}
inline float get_f32le(const unsigned char* p) {
    uint32_t u = get_u32le(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline void put_u16le(unsigned char* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32le(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void put_u32be(unsigned char* p, uint32_t v) {
    p[3] = uint8_t(v); p[2] = uint8_t(v >> 8); p[1] = uint8_t(v >> 16); p[0] = uint8_t(v >> 24);
}
inline void put_i32le(unsigned char* p, int32_t v) { put_u32le(p, static_cast<uint32_t>(v)); }
inline void put_i32be(unsigned char* p, int32_t v) { put_u32be(p, static_cast<uint32_t>(v)); }
// The low half goes first, matching get_u64le.
inline void put_u64le(unsigned char* p, uint64_t v) { put_u32le(p, uint32_t(v)); put_u32le(p + 4, uint32_t(v >> 32)); }
inline void put_f64le(unsigned char* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    put_u64le(p, u);
}
inline void put_f32le(unsigned char* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put_u32le(p, u);
}

}  // namespace zeb
