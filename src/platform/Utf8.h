// The one narrow/wide codec: narrow strings are UTF-8, wide strings are wchar_t (UTF-32).
#pragma once

#include <string>
#include <string_view>

namespace pl {

// Lossless for any bytes: each byte that is not part of a valid UTF-8 sequence decodes to
// U+DC80-U+DCFF and encodes back to itself, so every name a Linux file system holds
// survives a round trip. Other lone surrogates and values outside Unicode encode as U+FFFD.
std::wstring utf8_to_wide(std::string_view s);
std::string wide_to_utf8(std::wstring_view w);

}  // namespace pl
