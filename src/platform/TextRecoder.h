// Recoding of table text from a declared code page to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pl {

// The converter name of a code page declaration as shapefile tools write it beside a table
// (".cpg"): "UTF-8"/"UTF8"/"65001" give "UTF-8", a number n gives "CPn", "ANSI n" gives "CPn",
// "8859-n" (with or without the dash) gives "ISO-8859-n"; any other text is taken as a
// converter name itself. Surrounding white space is ignored; "" stays "".
std::string code_page_name(std::string_view declaration);

// Converts text of one code page to UTF-8. A recoder that is not open, or is open on UTF-8,
// passes text through unchanged; bytes the code page does not define become U+FFFD.
class TextRecoder {
public:
    TextRecoder() = default;
    ~TextRecoder();
    TextRecoder(const TextRecoder&) = delete;
    TextRecoder& operator=(const TextRecoder&) = delete;
    TextRecoder(TextRecoder&& other) noexcept;
    TextRecoder& operator=(TextRecoder&& other) noexcept;

    // False when the system has no converter for the code page (the recoder then passes
    // text through).
    bool open(const std::string& code_page);
    bool recodes() const { return m_cd != nullptr; }
    void to_utf8(std::string_view text, std::string& out);

private:
    void* m_cd = nullptr;
};

}  // namespace pl
