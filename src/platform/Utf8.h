// The one narrow/wide codec: narrow strings are UTF-8, wide strings are wchar_t (UTF-32).
#pragma once

#include <string>
#include <string_view>

namespace pl {

// Invalid UTF-8 sequences decode to U+FFFD; code points outside Unicode encode as U+FFFD.
std::wstring utf8_to_wide(std::string_view s);
std::string wide_to_utf8(std::wstring_view w);

}  // namespace pl
