/*
 * Wraps a pugixml tree as one owning document plus light element handles that hold a bare node
 * pointer. Loading parses a file or a buffer and empties the tree again when the result is
 * refused. Editing goes from root or reset through append_child and set_attribute. Saving
 * serialises the tree to a string and puts it in place through a temporary file and a rename. A
 * null pointer stands for a missing element, and calls on it give an empty result or do nothing,
 * so lookups can be chained without a check between them.
 */
#include "platform/XmlDocument.h"

#include <sys/stat.h>

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "platform/PlatformFile.h"
#include "platform/XmlStreamWriter.h"

namespace pl {

namespace {

pugi::xml_node node_of(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

// The search starts at n itself, so callers pass the first candidate and not the node before it.
// When the siblings run out the null node comes back, which becomes an invalid handle.
pugi::xml_node next_element(pugi::xml_node n) {
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
}

std::string name_string(std::string_view name) { return std::string(name); }

// Mode a new document gets: the one of the file it replaces, else what the umask allows.
mode_t document_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    // umask() hands out the old mask only in exchange for a new one, so it is set to 0 and put
    // back at once. With a mask of 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string XmlElement::name() const { return m_node ? node_of(m_node).name() : std::string(); }

std::string XmlElement::attribute(std::string_view name) const {
    if (!m_node) return {};
    return node_of(m_node).attribute(name_string(name).c_str()).value();
}

bool XmlElement::has_attribute(std::string_view name) const {
    return m_node && node_of(m_node).attribute(name_string(name).c_str());
}

XmlElement XmlElement::first_child() const {
    if (!m_node) return {};
    return XmlElement(next_element(node_of(m_node).first_child()).internal_object());
}

XmlElement XmlElement::next_sibling() const {
    if (!m_node) return {};
    return XmlElement(next_element(node_of(m_node).next_sibling()).internal_object());
}

XmlElement XmlElement::child(std::string_view name) const {
    for (XmlElement e = first_child(); e; e = e.next_sibling())
        if (e.name() == name) return e;
    return {};
}

XmlElement XmlElement::append_child(std::string_view name) {
    if (!m_node) return {};
    return XmlElement(node_of(m_node).append_child(name_string(name).c_str()).internal_object());
}

void XmlElement::set_attribute(std::string_view name, std::string_view value) {
    if (!m_node) return;
    pugi::xml_node n = node_of(m_node);
    const std::string key = name_string(name);
    pugi::xml_attribute a = n.attribute(key.c_str());
    if (!a) a = n.append_attribute(key.c_str());
    // Text XML cannot hold (invalid UTF-8, most controls) becomes U+FFFD: the document stays readable.
    std::string clean;
    // append_xml_chars cleans without escaping: pugixml writes the entities when it saves, so
    // escaping here as well would turn & into &amp;amp;.
    append_xml_chars(clean, value);
    a.set_value(clean.c_str());
}

XmlDocument::XmlDocument() : m_doc(std::make_unique<pugi::xml_document>()) {}
XmlDocument::~XmlDocument() = default;

namespace {

bool accept(pugi::xml_document& doc, const pugi::xml_parse_result& result) {
    // One root element is what a document is; anything else is refused whole.
    if (!result || !next_element(doc.first_child())) {
        // A failed parse can leave part of a tree behind; clearing it makes root() invalid after a
        // false result.
        doc.reset();
        return false;
    }
    return true;
}

}  // namespace

bool XmlDocument::load_file(const std::string& path) {
    m_doc->reset();
    if (!is_regular_file(path)) return false;
    return accept(*m_doc, m_doc->load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto));
}

bool XmlDocument::load_string(std::string_view text) {
    m_doc->reset();
    return accept(*m_doc, m_doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto));
}

std::string XmlDocument::to_string(bool bom) const {
    std::ostringstream out;
    unsigned flags = pugi::format_indent;
    if (bom) flags |= pugi::format_write_bom;
    m_doc->save(out, "  ", flags, pugi::encoding_utf8);
    return out.str();
}

bool XmlDocument::save_file(const std::string& path, bool bom) const {
    std::string target = path;
    std::error_code ec;
    // A linked document is replaced where its link points, and the link stays.
    if (std::filesystem::is_symlink(path, ec)) {
        const auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    const std::string text = to_string(bom);
    const std::string dir = std::filesystem::path(target).parent_path().string();
    // The temporary file goes into the target's own folder, because a rename replaces a file in
    // one step only within one file system. A bare file name has an empty parent path, which
    // stands for the current folder.
    const std::string temp = make_temp_file(dir.empty() ? "." : dir);
    if (temp.empty()) return false;
    File f;
    bool ok = f.open(temp, File::Mode::ReadWrite) && f.write_at(0, text.data(), text.size()) && f.sync();
    // The rename carries the temporary file's mode along, so the wanted mode is set on it first,
    // while the old target can still be asked for its own.
    if (ok) ok = ::fchmod(f.fd(), document_mode(target)) == 0;
    f.close();
    if (ok) ok = rename_file(temp, target);
    if (!ok) remove_regular_file(temp);
    return ok;
}

XmlElement XmlDocument::root() const { return XmlElement(next_element(m_doc->first_child()).internal_object()); }

XmlElement XmlDocument::reset(std::string_view root_name) {
    m_doc->reset();
    return XmlElement(m_doc->append_child(std::string(root_name).c_str()).internal_object());
}

}  // namespace pl
