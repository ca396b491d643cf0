/*
 * Cleans and escapes text for XML, checks fragments of XML, and writes a document to a file
 * through a buffer. The append functions share one walk that cuts text into runs of allowed
 * characters and differ in what they do with a run. The fragment check first compares the text
 * with its cleaned form and then reads it once from front to back, with a stack of open element
 * names. The writer collects pieces until the buffer reaches its limit and then writes it at a
 * running offset. A failed write is remembered until the next open, and close reports it.
 */
#include "platform/XmlStreamWriter.h"

#include <vector>

namespace pl {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at p (at most n bytes available), 0 when there is none;
// allowed tells whether XML allows the character it encodes.
std::size_t utf8_length(const unsigned char* p, std::size_t n, bool& allowed) {
    const unsigned c = p[0];
    allowed = true;
    if (c < 0x80) {
        allowed = c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
        return 1;
    }
    auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms of ASCII characters, so they fall through to the
    // final 0, as stray continuation bytes do.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC. A value below 0x800 is an
        // overlong form and D800-DFFF are surrogates; both count as no sequence at all, not as a
        // refused character.
        const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        allowed = cp != 0xFFFE && cp != 0xFFFF;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned cp = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        // The lead byte alone does not settle the range: F0 can start an overlong form and F4 can
        // go past U+10FFFF.
        return (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
    }
    return 0;
}

// Walks text in runs of allowed characters; each run goes to emit. A character XML does not
// allow becomes one U+FFFD, and so does each byte that starts no valid sequence.
template <class Emit>
void for_each_run(std::string& out, std::string_view text, Emit emit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0, i = 0;
    while (i < n) {
        bool allowed = true;
        const std::size_t len = utf8_length(p + i, n - i, allowed);
        if (len != 0 && allowed) {
            i += len;
            continue;
        }
        // The pending run goes out before the replacement, which is added without emit. For the
        // bytes a, 0x01, b the run "a" is emitted, U+FFFD follows, run becomes 2, and "b" goes out
        // after the loop.
        emit(out, text.substr(run, i - run));
        out += kReplacement;
        // A cut sequence such as E2 82 at the end has length 0 at each byte and gives two U+FFFD;
        // EF BF BE is one refused character of length 3 and gives one.
        i += len != 0 ? len : 1;
        run = i;
    }
    emit(out, text.substr(run));
}

void append_run(std::string& out, std::string_view run) { out += run; }

void append_escaped_run(std::string& out, std::string_view run) {
    // The four characters are ASCII and cannot occur inside a multi-byte sequence, so looking at
    // single bytes is enough. When the last byte is one of them, start equals the size and the
    // final append adds nothing.
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char* entity = nullptr;
        switch (run[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            default: continue;
        }
        out.append(run, start, i - start);
        out += entity;
        start = i + 1;
    }
    out.append(run, start);
}

}  // namespace

void append_xml_chars(std::string& out, std::string_view text) { for_each_run(out, text, append_run); }

void append_xml_escaped(std::string& out, std::string_view text) { for_each_run(out, text, append_escaped_run); }

void append_xml_cdata(std::string& out, std::string_view text) {
    std::string clean;
    append_xml_chars(clean, text);
    out += "<![CDATA[";
    std::size_t start = 0;
    // For a]]>b the match is at 1, the first section gets a]] and start becomes 3, so the second
    // section holds >b. The next search begins at that ">" and cannot find the same match again.
    for (std::size_t at = clean.find("]]>"); at != std::string::npos; at = clean.find("]]>", start)) {
        // "]]" closes this section, ">" opens the next one.
        out.append(clean, start, at + 2 - start);
        out += "]]><![CDATA[";
        start = at + 2;
    }
    out.append(clean, start);
    out += "]]>";
}

namespace {

// A strict reader of XML content without a document type: only the five predefined entities,
// every lexical rule of the XML 1.0 grammar that applies to content.
class FragmentChecker {
public:
    explicit FragmentChecker(std::string_view t) : m_t(t) {}

    bool check() {
        // Names of the elements still open, innermost last, held as views into m_t. An end tag
        // must match the last one, and the text is complete only when none is left.
        std::vector<std::string_view> open;
        while (m_i < m_t.size()) {
            if (m_t[m_i] != '<') {
                if (!text()) return false;
            } else if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<![CDATA[")) {
                // The 9 skips the opening mark. The content is not looked at, since < and & have
                // no meaning inside a section.
                const std::size_t end = m_t.find("]]>", m_i + 9);
                if (end == std::string_view::npos) return false;
                m_i = end + 3;
            } else if (starts("<?")) {
                if (!instruction()) return false;
            } else if (starts("</")) {
                m_i += 2;
                const std::string_view name = read_name();
                skip_space();
                if (name.empty() || open.empty() || open.back() != name || !eat('>')) return false;
                open.pop_back();
            } else if (starts("<!")) {
                // Comments and CDATA sections start with the same two characters, so they have to
                // be tested before this branch.
                return false;  // a document type or other declaration
            } else {
                ++m_i;
                const std::string_view name = read_name();
                if (name.empty()) return false;
                bool empty = false;
                if (!attributes(empty)) return false;
                if (!empty) open.push_back(name);
            }
        }
        return open.empty();
    }

private:
    static bool name_start(unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool xml_code_point(unsigned long cp) {
        return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
               (cp >= 0x10000 && cp <= 0x10FFFF);
    }

    bool starts(std::string_view s) const { return m_t.substr(m_i, s.size()) == s; }
    bool eat(char c) {
        if (m_i >= m_t.size() || m_t[m_i] != c) return false;
        ++m_i;
        return true;
    }
    void skip_space() {
        while (m_i < m_t.size() && space(m_t[m_i])) ++m_i;
    }
    std::string_view read_name() {
        const std::size_t b = m_i;
        if (m_i >= m_t.size() || !name_start(static_cast<unsigned char>(m_t[m_i]))) return {};
        while (m_i < m_t.size() && name_char(static_cast<unsigned char>(m_t[m_i]))) ++m_i;
        return m_t.substr(b, m_i - b);
    }
    // At '&': a predefined entity or a character reference to a character XML allows.
    bool reference() {
        const std::size_t end = m_t.find(';', m_i);
        if (end == std::string_view::npos) return false;
        const std::string_view ref = m_t.substr(m_i + 1, end - m_i - 1);
        m_i = end + 1;
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") return true;
        if (ref.size() < 2 || ref[0] != '#') return false;
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        // Eight digits keep cp within 32 bits, FFFFFFFF at most. &#x41; gives 4 * 16 + 1 = 65 and
        // passes; &#x1F; gives 31, a control character, and is refused.
        if (digits.empty() || digits.size() > 8) return false;
        unsigned long cp = 0;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        return xml_code_point(cp);
    }
    bool text() {
        while (m_i < m_t.size() && m_t[m_i] != '<') {
            if (m_t[m_i] == '&') {
                if (!reference()) return false;
            } else if (starts("]]>")) {
                return false;
            } else {
                ++m_i;
            }
        }
        return true;
    }
    bool comment() {
        // The search starts behind the four opening characters, so their dashes cannot close the
        // comment. The first "--" found must be the closing one: a--b inside a comment is refused,
        // and so is an end written with three dashes.
        const std::size_t end = m_t.find("--", m_i + 4);
        if (end == std::string_view::npos || m_t.substr(end, 3) != "-->") return false;
        m_i = end + 3;
        return true;
    }
    bool instruction() {
        m_i += 2;
        const std::string_view target = read_name();
        // The target xml is reserved in upper and lower case alike; | 0x20 turns X into x before
        // the comparison.
        if (target.empty() || (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                               (target[2] | 0x20) == 'l'))
            return false;
        const std::size_t end = m_t.find("?>", m_i);
        if (end == std::string_view::npos || (end != m_i && !space(m_t[m_i]))) return false;
        m_i = end + 2;
        return true;
    }
    // After the element name: attributes, then "/>" (empty set) or ">".
    bool attributes(bool& empty) {
        std::vector<std::string_view> names;
        for (;;) {
            // Noted before the spaces are skipped, because a space is required before an attribute
            // but not before the end of the tag. So a="1" directly followed by b="2" is refused.
            const bool spaced = m_i < m_t.size() && space(m_t[m_i]);
            skip_space();
            if (eat('>')) return true;
            if (starts("/>")) {
                m_i += 2;
                empty = true;
                return true;
            }
            if (!spaced) return false;
            const std::string_view name = read_name();
            if (name.empty()) return false;
            for (std::string_view n : names)
                if (n == name) return false;
            names.push_back(name);
            skip_space();
            if (!eat('=')) return false;
            skip_space();
            if (m_i >= m_t.size() || (m_t[m_i] != '"' && m_t[m_i] != '\'')) return false;
            const char quote = m_t[m_i++];
            while (m_i < m_t.size() && m_t[m_i] != quote) {
                if (m_t[m_i] == '<') return false;
                if (m_t[m_i] == '&') {
                    if (!reference()) return false;
                } else {
                    ++m_i;
                }
            }
            if (!eat(quote)) return false;
        }
    }

    std::string_view m_t;
    std::size_t m_i = 0;
};

}  // namespace

bool xml_fragment_is_well_formed(std::string_view text) {
    std::string clean;
    append_xml_chars(clean, text);
    // Cleaning changes the text exactly when it holds an invalid sequence or a refused character,
    // so equality rules both out. FragmentChecker needs this first, as it takes every byte from
    // 0x80 up as part of a name.
    return clean == text && FragmentChecker(text).check();
}

// The result of close() is lost here; a caller that must know whether the file is complete calls
// it before.
XmlStreamWriter::~XmlStreamWriter() { close(); }

bool XmlStreamWriter::open(const std::string& path, bool bom) {
    close();
    m_path = path;
    m_offset = 0;
    m_buffer.clear();
    // Leaves room for the piece that carries the buffer past the limit: one of up to 4096 bytes,
    // counted after escaping, causes no reallocation.
    m_buffer.reserve(kFlushAt + 4096);
    m_good = m_file.open(path, File::Mode::CreateTruncate);
    if (m_good && bom) m_buffer = "\xEF\xBB\xBF";
    return m_good;
}

void XmlStreamWriter::raw(std::string_view markup) {
    m_buffer += markup;
    if (m_buffer.size() >= kFlushAt) flush();
}

void XmlStreamWriter::text(std::string_view chars) {
    append_xml_escaped(m_buffer, chars);
    if (m_buffer.size() >= kFlushAt) flush();
}

void XmlStreamWriter::flush() {
    if (m_good && !m_buffer.empty()) {
        m_good = m_file.write_at(m_offset, m_buffer.data(), m_buffer.size());
        m_offset += m_buffer.size();
    }
    // Cleared after a failure too, so the buffer does not keep growing: later text is dropped at
    // each flush while m_good stays false.
    m_buffer.clear();
}

bool XmlStreamWriter::close() {
    // A second call finds the file closed and returns false even when the first one succeeded, so
    // the first result is the one to keep.
    if (!m_file.is_open()) return false;
    flush();
    m_file.close();
    return m_good;
}

void XmlStreamWriter::discard() {
    m_buffer.clear();
    m_file.close();
    m_good = false;
    // close() leaves m_path set, so a file whose close failed can still be removed here. Clearing
    // the path afterwards keeps a repeated discard from removing a file created there later.
    if (!m_path.empty()) remove_regular_file(m_path);
    m_path.clear();
}

}  // namespace pl
