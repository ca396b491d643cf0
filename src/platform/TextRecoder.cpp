/*
 * Turns a loosely written code page declaration into an iconv converter name and converts text
 * from that code page to UTF-8. The name from code_page_name goes to TextRecoder::open, which sets
 * up the converter that to_utf8 then uses. A null m_cd stands for "no conversion", covering UTF-8,
 * an empty name and a failed open alike. Each recoder owns its iconv descriptor, and conversion
 * changes that descriptor's state.
 */
#include "platform/TextRecoder.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <utility>

namespace pl {

namespace {

std::string upper_trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string out(s.substr(b, e - b));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool all_digits(std::string_view s) {
    // Empty text is not a number; otherwise a bare "8859" would become "ISO-8859-" instead of
    // falling through to "CP8859".
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

iconv_t handle(void* cd) { return static_cast<iconv_t>(cd); }

}  // namespace

std::string code_page_name(std::string_view declaration) {
    std::string s = upper_trimmed(declaration);
    if (s == "UTF-8" || s == "UTF8" || s == "65001") return "UTF-8";
    // "8859n" before plain numbers: 88591 is ISO-8859-1, not a Windows page.
    if (s.rfind("8859", 0) == 0) {
        std::string part = s.substr(4);
        if (!part.empty() && (part[0] == '-' || part[0] == '_')) part.erase(0, 1);
        if (all_digits(part)) return "ISO-8859-" + part;
    }
    if (all_digits(s)) return "CP" + s;
    // The rest is trimmed again, so "ansi  1252" with two blanks still gives "CP1252".
    if (s.rfind("ANSI ", 0) == 0 && all_digits(upper_trimmed(s.substr(5)))) return "CP" + upper_trimmed(s.substr(5));
    return s;
}

TextRecoder::~TextRecoder() {
    if (m_cd) iconv_close(handle(m_cd));
}

// The source is left null, so only one object closes the descriptor.
TextRecoder::TextRecoder(TextRecoder&& other) noexcept : m_cd(std::exchange(other.m_cd, nullptr)) {}

TextRecoder& TextRecoder::operator=(TextRecoder&& other) noexcept {
    if (this != &other) {
        if (m_cd) iconv_close(handle(m_cd));
        m_cd = std::exchange(other.m_cd, nullptr);
    }
    return *this;
}

bool TextRecoder::open(const std::string& code_page) {
    // The old converter goes first, so a failed open leaves pass-through rather than the previous
    // code page.
    if (m_cd) iconv_close(handle(m_cd));
    m_cd = nullptr;
    if (code_page.empty() || code_page == "UTF-8") return true;
    iconv_t cd = iconv_open("UTF-8", code_page.c_str());
    // iconv_open signals failure with -1, not null; storing that would make recodes() true and
    // pass a bad descriptor to iconv.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    m_cd = cd;
    return true;
}

void TextRecoder::to_utf8(std::string_view text, std::string& out) {
    if (m_cd == nullptr) {
        out.append(text);
        return;
    }
    // Returns the converter to its initial state, so nothing carries over from an earlier call. A
    // multibyte character split between two calls is therefore not joined.
    iconv(handle(m_cd), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char buf[1024];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        // iconv advances in and o itself. E2BIG only means buf is full: its content is appended
        // and the next round continues with an empty buffer.
        const std::size_t r = iconv(handle(m_cd), &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An undefined or cut-off byte: mark it and go on after it.
            out += "\xEF\xBF\xBD";
            // Skipping exactly one byte guarantees progress, and the reset lets decoding restart
            // cleanly at the next one.
            ++in;
            --in_left;
            iconv(handle(m_cd), nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* o = buf;
    std::size_t o_left = sizeof buf;
    // A null input makes iconv write out anything it still holds back, which would otherwise be
    // missing from the end.
    iconv(handle(m_cd), nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
}

}  // namespace pl
