// A forward-only XML file writer for documents too large to hold in memory: text goes out
// through a fixed buffer, markup is appended as it is, and every piece of outside text is made
// safe for XML 1.0 on the way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatformFile.h"

namespace pl {

// Appends UTF-8 text with every invalid sequence and every character XML 1.0 does not allow
// (C0 controls other than tab, line feed and carriage return; U+FFFE, U+FFFF) as U+FFFD.
void append_xml_chars(std::string& out, std::string_view text);
// As append_xml_chars, with & < > " written as entities: fit for text and attribute values.
void append_xml_escaped(std::string& out, std::string_view text);
// One CDATA section holding text as append_xml_chars gives it; each "]]>" inside is split
// across two sections so that the text comes back unchanged.
void append_xml_cdata(std::string& out, std::string_view text);
// True when text is well-formed XML content (elements, text, references to the predefined
// entities and to characters, comments, CDATA sections, processing instructions; no
// declaration, no document type) in valid UTF-8 with only characters XML allows.
bool xml_fragment_is_well_formed(std::string_view text);

class XmlStreamWriter {
public:
    XmlStreamWriter() = default;
    ~XmlStreamWriter();
    XmlStreamWriter(const XmlStreamWriter&) = delete;
    XmlStreamWriter& operator=(const XmlStreamWriter&) = delete;

    // Creates or truncates path and starts it with the UTF-8 byte-order mark when bom is set.
    bool open(const std::string& path, bool bom);
    // Appends markup as it is; callers make it well-formed.
    void raw(std::string_view markup);
    // Appends escaped character data.
    void text(std::string_view chars);
    // False once any write has failed.
    bool good() const { return m_good; }
    // Writes what is buffered and closes; true when every byte reached the file.
    bool close();
    // Closes (if still open) and removes the file: a document that failed half-way is not
    // left behind.
    void discard();

private:
    void flush();

    static constexpr std::size_t kFlushAt = 1 << 20;
    File m_file;
    std::string m_path;
    std::string m_buffer;
    uint64_t m_offset = 0;
    bool m_good = false;
};

}  // namespace pl
