/*
 * Converts between UTF-8 and wide strings holding one code point per element, without losing
 * malformed input. Decoding turns each byte it cannot use into a reserved low surrogate, and
 * encoding turns that value back into the same byte. Arbitrary bytes thus survive a round trip,
 * which depends on both functions using the same escape range.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace pl {

namespace {
// An undecodable byte (always 0x80-0xFF) travels as a low surrogate no valid UTF-8 can produce.
constexpr uint32_t kEscapeBase = 0xDC00;
// Bytes 0x80 to 0xFF map to 0xDC80 to 0xDCFF.
wchar_t escape_byte(unsigned char c) { return static_cast<wchar_t>(kEscapeBase + c); }
}  // namespace

std::wstring utf8_to_wide(std::string_view s) {
    std::wstring out;
    // Every element consumes at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        int extra = 0;
        uint32_t min = 0;
        // The lead byte gives the sequence length and its payload bits; min is the smallest code
        // point that needs that length.
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; min = 0x10000; }
        else { out.push_back(escape_byte(c)); ++i; continue; }
        bool ok = true;
        size_t j = i + 1;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) { ok = false; break; }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        // min rejects overlong forms such as C0 80, which would not re-encode to the same bytes.
        // Encoded surrogates are refused so that ED B2 80 (0xDC80) cannot be mistaken for an
        // escaped byte.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Only the lead byte is escaped; what follows is decoded afresh.
            out.push_back(escape_byte(c));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i = j;
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Must precede the surrogate test below, which would turn escaped bytes into U+FFFD.
        if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(cp - kEscapeBase));
            continue;
        }
        // Other surrogates and values beyond Unicode have no UTF-8 form and become the replacement
        // character, so these do not round-trip.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // 0x20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace pl
