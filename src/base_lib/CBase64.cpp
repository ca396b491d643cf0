/*
 * Turns a zero-terminated byte string into Base64 text, three bytes to four characters, with a
 * shorter group for the tail. The buffer overload runs the string overload and copies its result.
 */
#include "base_lib/CBase64.h"

#include <cstring>

char Base64EncodeChar(unsigned char v) {
    if (v < 26) return static_cast<char>('A' + v);
    if (v < 52) return static_cast<char>('a' + (v - 26));
    if (v < 62) return static_cast<char>('0' + (v - 52));
    if (v == 62) return '+';
    if (v == 63) return '/';
    return '=';
}

std::string CBase64::Base64(const unsigned char* src) {
    std::string out;
    if (!src) return out;
    const std::size_t n = std::strlen(reinterpret_cast<const char*>(src));
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned b0 = src[i], b1 = src[i + 1], b2 = src[i + 2];
        out += Base64EncodeChar(b0 >> 2);
        out += Base64EncodeChar(((b0 & 3) << 4) | (b1 >> 4));
        out += Base64EncodeChar(((b1 & 15) << 2) | (b2 >> 6));
        out += Base64EncodeChar(b2 & 63);
    }
    // A tail of one byte gives two characters and a tail of two gives three, the missing low bits
    // being zero: "M" gives "TQ" and "Ma" gives "TWE".
    if (n - i == 1) {
        const unsigned b0 = src[i];
        out += Base64EncodeChar(b0 >> 2);
        out += Base64EncodeChar((b0 & 3) << 4);
    } else if (n - i == 2) {
        const unsigned b0 = src[i], b1 = src[i + 1];
        out += Base64EncodeChar(b0 >> 2);
        out += Base64EncodeChar(((b0 & 3) << 4) | (b1 >> 4));
        out += Base64EncodeChar((b1 & 15) << 2);
    }
    return out;
}

void CBase64::Base64(const unsigned char* src, char* dst) {
    if (!dst) return;
    // A null source yields an empty string, so dst then receives just the terminator.
    const std::string s = Base64(src);
    std::memcpy(dst, s.c_str(), s.size() + 1);
}
