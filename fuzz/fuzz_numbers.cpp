// Number text parsers, narrow and wide: never read past the text; integers round-trip.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"

// Gives one text to the narrow parsers and, widened, to the wide ones, then formats the results
// back. The text ends at its first zero byte, so strlen, not size, is the limit for consumed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();
    size_t consumed = 0;
    double d = zeb::parse_double_prefix(s, &consumed);
    if (consumed > std::strlen(s)) std::abort();
    int i = zeb::parse_int_prefix(s);
    // Whatever integer came out must survive formatting: 12 becomes text that parses to 12 again.
    if (zeb::parse_int_prefix(zeb::format_int(i).c_str()) != i) std::abort();
    volatile double sink = d + ZEBBase::ZEBCreateDoubleFromMultiByte(s) + ZEBBase::ZEBCreateIntFromMultiByte(s);
    std::wstring wide = zeb::widen(s);
    sink = sink + ZEBBase::ZEBCreateDoubleFromWideChar(wide.c_str()) + ZEBBase::ZEBCreateIntFromWideChar(wide.c_str());
    // Infinity and NaN are kept from the formatters.
    if (std::isfinite(d)) {
        std::string fixed = zeb::format_fixed(d, 3);
        if (fixed.empty()) std::abort();
        if (char* back = ZEBBase::ZEBCreateMultiByteFromDouble(d)) ZEBFree(back);
    }
    (void)sink;
    return 0;
}
