#pragma once

#include <cmath>

#include <cstddef>
#include <string>

#include "base_lib/ZEBExport.h"

typedef wchar_t ZEBCHAR;

struct _ZEB_POINT_D;

// Static helpers: narrow (UTF-8) and wide strings, numbers as text, trimming and the
// tolerant double comparisons. Every returned string is a ZEBMalloc block the caller frees.
class ZEB_API ZEBBase {
public:
    ZEBBase() = delete;

    static wchar_t* CreateCurrentDirectoryWideChar();
    static char* CreateCurrentDirectoryMultiByte();

    static bool IsMultiByteSpace(const char* s);
    static bool IsWideCharSpace(const wchar_t* s);
    static void RemoveMultiByteSpace(const char* src, char* dst);
    static void RemoveWideCharSpace(const wchar_t* src, wchar_t* dst);
    static void SwapWordMultiByte(unsigned char* buf, int n);
    static void SwapWordWideChar(wchar_t* buf, int n);
    static int FindInMultiByte(const char* s, const char* text);
    static int FindInWideChar(const wchar_t* s, const wchar_t* text);

    static char* ZEBCreateMultiByteFromDouble(double v);
    static wchar_t* ZEBCreateWideCharFromDouble(double v);
    static char* ZEBCreateMultiByteFromInt(int v);
    static wchar_t* ZEBCreateWideCharFromInt(int v);
    static double ZEBCreateDoubleFromMultiByte(const char* s);
    static double ZEBCreateDoubleFromWideChar(const wchar_t* s);
    static int ZEBCreateIntFromMultiByte(const char* s);
    static int ZEBCreateIntFromWideChar(const wchar_t* s);

    static wchar_t* ZEBCreateWideCharFromMultiByte(const char* s);
    static char* ZEBCreateMultiByteFromWideChar(const wchar_t* s);
    static wchar_t* ZEBCloneWideChar(const wchar_t* s);
    static char* ZEBCloneMultiByte(const char* s);
    static ZEBCHAR* ZEBCloneZEBCHAR(const ZEBCHAR* s);

    // Inline: the writers and the clipping call it for every vertex. The sign rule: -0 counts
    // with the positives, and values of different signs are never equal.
    static int isEqual_D(const double& a, const double& b) {
        if (a == b) return 1;
        if ((a < 0) != (b < 0)) return 0;
        return std::fabs(a - b) < 1e-10 ? 1 : 0;
    }
    static int isEqual_D5(const double& a, const double& b);
    static int isSmaller_D(const double& a, const double& b);
    static int isSmallerEqual_D(const double& a, const double& b);
    static int isGreater_D(const double& a, const double& b);
    static int isGreaterEqual_D(const double& a, const double& b);
    static int isEqual_POINT(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q);
    static int isEqual_POINT5(const _ZEB_POINT_D& p, const _ZEB_POINT_D& q);
};

// Locale-independent number text used wherever the library writes or reads numbers.
namespace zeb {
ZEB_API std::string format_fixed(double v, int decimals = 6);  // printf "%.*f" in the C locale
ZEB_API std::string format_int(long long v);
// Leading white space, sign, digits, point, exponent; sets *consumed (may be null).
ZEB_API double parse_double_prefix(const char* s, std::size_t* consumed = nullptr);
// Leading white space, sign, digits; clamped to the int range.
ZEB_API int parse_int_prefix(const char* s);
std::string narrow(const wchar_t* w);
std::wstring widen(const char* s);
}  // namespace zeb

// Appends one formatted line to a debug file; failures are silent.
ZEB_API void ZEBAppendLog(const char* path, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
