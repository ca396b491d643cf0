#include "platform/XmlStreamWriter.h"

#include <pugixml.hpp>

namespace pl {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at p (at most n bytes available) holding a character XML
// allows, or 0.
std::size_t xml_char_length(const unsigned char* p, std::size_t n) {
    const unsigned c = p[0];
    if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
    auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned cp = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
    }
    return 0;
}

// Walks text in runs of allowed characters; each run goes to emit, each bad byte becomes U+FFFD.
template <class Emit>
void for_each_run(std::string& out, std::string_view text, Emit emit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0, i = 0;
    while (i < n) {
        const std::size_t len = xml_char_length(p + i, n - i);
        if (len != 0) {
            i += len;
            continue;
        }
        emit(out, text.substr(run, i - run));
        out += kReplacement;
        run = ++i;
    }
    emit(out, text.substr(run));
}

void append_run(std::string& out, std::string_view run) { out += run; }

void append_escaped_run(std::string& out, std::string_view run) {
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
    for (std::size_t at = clean.find("]]>"); at != std::string::npos; at = clean.find("]]>", start)) {
        // "]]" closes this section, ">" opens the next one.
        out.append(clean, start, at + 2 - start);
        out += "]]><![CDATA[";
        start = at + 2;
    }
    out.append(clean, start);
    out += "]]>";
}

bool xml_fragment_is_well_formed(std::string_view text) {
    std::string clean;
    append_xml_chars(clean, text);
    if (clean != text) return false;
    pugi::xml_document doc;
    // Declarations and doctypes are parsed as such so that they can be refused: neither may
    // stand inside an element.
    const unsigned options = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                             pugi::parse_doctype | pugi::parse_pi;
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!r) return false;
    for (const pugi::xml_node& n : doc.children())
        if (n.type() == pugi::node_declaration || n.type() == pugi::node_doctype) return false;
    return true;
}

XmlStreamWriter::~XmlStreamWriter() { close(); }

bool XmlStreamWriter::open(const std::string& path, bool bom) {
    close();
    m_path = path;
    m_offset = 0;
    m_buffer.clear();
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
    m_buffer.clear();
}

bool XmlStreamWriter::close() {
    if (!m_file.is_open()) return false;
    flush();
    m_file.close();
    return m_good;
}

void XmlStreamWriter::discard() {
    m_buffer.clear();
    m_file.close();
    m_good = false;
    if (!m_path.empty()) remove_regular_file(m_path);
    m_path.clear();
}

}  // namespace pl
