/*
 * Converts between narrow and wide text and between text and numbers, trims and searches strings,
 * and compares doubles with a tolerance. The public string methods are thin wrappers: templates
 * serve both character widths, the zeb functions do the number work on narrow text, and
 * copy_narrow or copy_wide moves a result into a ZEBMalloc block for the caller. Wide input to the
 * number parsers is first cut down to its ASCII start. The functions share no state, and the debug
 * log opens and closes its file on each call.
 */
#include "base_lib/ZEBBase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base_lib/ZEBGeometryTypes.h"
#include "base_lib/ZEBMalloc.h"
#include "platform/PlatformFile.h"
#include "platform/Utf8.h"

namespace {

// The caller owns the block, and gets null if the allocation fails. The extra character is the
// terminator.
char* copy_narrow(const std::string& s) {
    auto* out = static_cast<char*>(ZEBMalloc(s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

wchar_t* copy_wide(const std::wstring& s) {
    auto* out = static_cast<wchar_t*>(ZEBMalloc((s.size() + 1) * sizeof(wchar_t)));
    if (out) std::wmemcpy(out, s.c_str(), s.size() + 1);
    return out;
}

bool is_c_space(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Narrows a wide text for number parsing; non-ASCII characters end the number anyway.
std::string ascii_prefix(const wchar_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        // The cast turns a negative wchar_t into a large value, so it stops the copy as well.
        if (static_cast<unsigned>(*s) >= 0x80) break;
        out.push_back(static_cast<char>(*s));
    }
    return out;
}

// Strips the space character alone, at both ends; tabs and inner spaces stay, so "  a b " becomes
// "a b". A text of spaces becomes empty. dst needs room for the text left after the leading
// spaces, terminator included, because the trailing ones are copied before they are cut.
template <class C>
void trim_blanks(const C* src, C* dst) {
    const C* p = src;
    while (*p == C(' ')) ++p;
    C* d = dst;
    while (true) {  // front to back, so dst may be src
        *d = *p;
        if (*p == C(0)) break;
        ++d;
        ++p;
    }
    while (d != dst && *(d - 1) == C(' ')) *--d = C(0);
}

// Gives the index of the first match, or -1 if there is none or the searched text is empty. For
// "aab" and "ab", index 0 fails on the second character and index 1 matches.
template <class C>
int find_in(const C* s, const C* text) {
    std::size_t tl = 0;
    while (text[tl]) ++tl;
    if (tl == 0) return -1;
    std::size_t sl = 0;
    while (s[sl]) ++sl;
    for (std::size_t i = 0; i < sl; ++i) {
        if (s[i] != text[0]) continue;
        // What is left is shorter than the text, and later starts leave even less.
        if (sl - i < tl) return -1;
        bool match = true;
        for (std::size_t j = 1; j < tl; ++j)
            if (s[i + j] != text[j]) { match = false; break; }
        if (match) return static_cast<int>(i);
    }
    return -1;
}

// An empty string counts as blank.
template <class C>
bool all_blank(const C* s) {
    for (; *s; ++s)
        if (*s != C(' ')) return false;
    return true;
}

}  // namespace

namespace zeb {

// Output keeps the sign of a value that rounds to zero: -1e-9 with 6 decimals gives "-0.000000".
std::string format_fixed(double v, int decimals) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 6;  // as printf takes a negative precision
    // Every double is written exactly within 1074 decimals; the digits past them are zeros
    // and are left out.
    decimals = std::min(decimals, 1074);
    // Up to 309 integer digits, the sign and the point.
    std::string out(312 + static_cast<std::size_t>(decimals), '\0');
    auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    out.resize(static_cast<std::size_t>(r.ptr - out.data()));
    return out;
}

std::string format_int(long long v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Returns 0 with *consumed at 0 when no number is found, which is how a caller can tell that from
// a real zero. For " -1.5e2x" the result is -150 and *consumed is 7, counting the space and the
// sign.
double parse_double_prefix(const char* s, std::size_t* consumed) {
    if (consumed) *consumed = 0;
    if (!s) return 0;
    const char* p = s;
    while (is_c_space(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    const char* num = p;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
        num = p;
    }
    // from_chars takes no leading '+', and is locale independent. A number starts with a digit
    // or a point and a digit: a second sign, "inf" and "nan" are no number.
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!is_digit(*num) && !(*num == '.' && is_digit(num[1]))) return 0;
    double v = 0;
    const char* end = p + std::strlen(p);
    auto r = std::from_chars(num, end, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || r.ptr == num) return 0;
    // from_chars leaves v unchanged when the value is out of range, but r.ptr still marks the end
    // of the number, so strtod is given exactly that text.
    if (r.ec == std::errc::result_out_of_range) {
        // Keep strtod's behaviour: huge gives inf, tiny gives 0.
        v = std::strtod(std::string(num, r.ptr).c_str(), nullptr);
    }
    if (consumed) *consumed = static_cast<std::size_t>(r.ptr - s);
    return neg ? -v : v;
}

int parse_int_prefix(const char* s) {
    if (!s) return 0;
    const char* p = s;
    while (is_c_space(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    long long v = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        // Growth stops once v reaches 2147483648, so a long row of digits cannot overflow it,
        // while the loop still steps over the digits. That limit is one above INT_MAX so that
        // -2147483648 is reached exactly; the clamps below handle the rest.
        if (v < static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*p - '0');
    }
    if (!any) return 0;
    if (neg) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

std::string narrow(const wchar_t* w) { return w ? pl::wide_to_utf8(w) : std::string(); }
std::wstring widen(const char* s) { return s ? pl::utf8_to_wide(s) : std::wstring(); }

}  // namespace zeb

wchar_t* ZEBBase::CreateCurrentDirectoryWideChar() { return copy_wide(pl::utf8_to_wide(pl::executable_dir())); }

char* ZEBBase::CreateCurrentDirectoryMultiByte() { return copy_narrow(pl::executable_dir()); }

bool ZEBBase::IsMultiByteSpace(const char* s) { return all_blank(s); }
bool ZEBBase::IsWideCharSpace(const wchar_t* s) { return all_blank(s); }
void ZEBBase::RemoveMultiByteSpace(const char* src, char* dst) { trim_blanks(src, dst); }
void ZEBBase::RemoveWideCharSpace(const wchar_t* src, wchar_t* dst) { trim_blanks(src, dst); }

// Reverses the first n elements in place; with an odd n the middle one stays, and n below 2
// changes nothing.
void ZEBBase::SwapWordMultiByte(unsigned char* buf, int n) {
    for (int i = 0; i < n / 2; ++i) std::swap(buf[i], buf[n - 1 - i]);
}

void ZEBBase::SwapWordWideChar(wchar_t* buf, int n) {
    for (int i = 0; i < n / 2; ++i) std::swap(buf[i], buf[n - 1 - i]);
}

int ZEBBase::FindInMultiByte(const char* s, const char* text) { return find_in(s, text); }
int ZEBBase::FindInWideChar(const wchar_t* s, const wchar_t* text) { return find_in(s, text); }

// The default of six decimals applies, so 1e-7 becomes "0.000000".
char* ZEBBase::ZEBCreateMultiByteFromDouble(double v) { return copy_narrow(zeb::format_fixed(v)); }
wchar_t* ZEBBase::ZEBCreateWideCharFromDouble(double v) { return copy_wide(zeb::widen(zeb::format_fixed(v).c_str())); }
char* ZEBBase::ZEBCreateMultiByteFromInt(int v) { return copy_narrow(zeb::format_int(v)); }
wchar_t* ZEBBase::ZEBCreateWideCharFromInt(int v) { return copy_wide(zeb::widen(zeb::format_int(v).c_str())); }
double ZEBBase::ZEBCreateDoubleFromMultiByte(const char* s) { return zeb::parse_double_prefix(s); }
double ZEBBase::ZEBCreateDoubleFromWideChar(const wchar_t* s) { return zeb::parse_double_prefix(ascii_prefix(s).c_str()); }
int ZEBBase::ZEBCreateIntFromMultiByte(const char* s) { return zeb::parse_int_prefix(s); }
int ZEBBase::ZEBCreateIntFromWideChar(const wchar_t* s) { return zeb::parse_int_prefix(ascii_prefix(s).c_str()); }

// A null source gives an allocated empty string here, whereas the clone methods below return null
// for null.
wchar_t* ZEBBase::ZEBCreateWideCharFromMultiByte(const char* s) { return copy_wide(zeb::widen(s)); }
char* ZEBBase::ZEBCreateMultiByteFromWideChar(const wchar_t* s) { return copy_narrow(zeb::narrow(s)); }
wchar_t* ZEBBase::ZEBCloneWideChar(const wchar_t* s) { return s ? copy_wide(s) : nullptr; }
char* ZEBBase::ZEBCloneMultiByte(const char* s) { return s ? copy_narrow(s) : nullptr; }
ZEBCHAR* ZEBBase::ZEBCloneZEBCHAR(const ZEBCHAR* s) { return ZEBCloneWideChar(s); }

namespace {
int tolerant_equal(double a, double b, double tol) {
    // Exact equality comes first because the difference of two equal infinities is NaN, which
    // would fail the tolerance test. It also makes 0 and -0 equal.
    if (a == b) return 1;
    if ((a < 0) != (b < 0)) return 0;  // the sign rule: -0 counts with the positives
    return std::fabs(a - b) < tol ? 1 : 0;
}
}  // namespace

int ZEBBase::isEqual_D5(const double& a, const double& b) { return tolerant_equal(a, b, 1e-5); }
// The ordering tests build on isEqual_D so that they agree with it: for 1 and 1 + 1e-11 this gives
// 0 and isSmallerEqual_D gives 1. Across zero the sign rule wins, so -1e-12 is smaller than 0.
int ZEBBase::isSmaller_D(const double& a, const double& b) { return (a < b && !isEqual_D(a, b)) ? 1 : 0; }
int ZEBBase::isSmallerEqual_D(const double& a, const double& b) { return (isEqual_D(a, b) || a < b) ? 1 : 0; }
int ZEBBase::isGreater_D(const double& a, const double& b) { return (a > b && !isEqual_D(a, b)) ? 1 : 0; }
int ZEBBase::isGreaterEqual_D(const double& a, const double& b) { return (isEqual_D(a, b) || a > b) ? 1 : 0; }
// Each axis is compared by itself, so the tolerance is a square around the point, not a distance.
int ZEBBase::isEqual_POINT(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) {
    return (isEqual_D(p.x, q.x) && isEqual_D(p.y, q.y)) ? 1 : 0;
}
int ZEBBase::isEqual_POINT5(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q) {
    return (isEqual_D5(p.x, q.x) && isEqual_D5(p.y, q.y)) ? 1 : 0;
}

void ZEBAppendLog(const char* path, const char* format, ...) {
    if (!path || !format) return;
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring pass uses up ap, so the second pass needs its own copy, taken beforehand.
    va_copy(again, ap);
    const int len = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string line;
    if (len > 0) {
        // vsnprintf also writes a terminator, which needs one more character; the resize after it
        // drops that again.
        line.resize(static_cast<std::size_t>(len) + 1);
        std::vsnprintf(line.data(), line.size(), format, again);
        line.resize(static_cast<std::size_t>(len));
    }
    va_end(again);
    line += "\r\n";
    // Binary append mode writes the "\r\n" as it stands.
    FILE* f = std::fopen(path, "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
