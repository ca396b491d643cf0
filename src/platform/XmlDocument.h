// A small in-memory XML tree for documents of elements and attributes, read and written
// whole. Element handles stay valid as long as their document lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace pl {

class XmlElement {
public:
    XmlElement() = default;

    // False for the handle past the last child, or the child of a missing element.
    explicit operator bool() const { return m_node != nullptr; }
    std::string name() const;
    // The attribute's text, "" when it is missing (names compare exactly).
    std::string attribute(std::string_view name) const;
    bool has_attribute(std::string_view name) const;

    XmlElement first_child() const;   // first child element, skipping other nodes
    XmlElement next_sibling() const;  // next sibling element
    XmlElement child(std::string_view name) const;  // first child element of that name

    // Adds a child element at the end; an invalid handle when this one is invalid.
    XmlElement append_child(std::string_view name);
    // Sets (or replaces) the attribute; the text is escaped when written.
    void set_attribute(std::string_view name, std::string_view value);

private:
    friend class XmlDocument;
    explicit XmlElement(pugi::xml_node_struct* node) : m_node(node) {}
    pugi::xml_node_struct* m_node = nullptr;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the tree with the file's. False (an empty tree) when the file cannot be read
    // or is not well-formed XML with one root element. A byte-order mark is accepted.
    bool load_file(const std::string& path);
    bool load_string(std::string_view text);
    // Writes the tree as UTF-8, indented, with the byte-order mark when bom is set. The file is
    // replaced only once the whole document is written, so a failed save leaves the old one.
    bool save_file(const std::string& path, bool bom) const;
    std::string to_string(bool bom) const;

    // The first element of the tree (the root), invalid while the tree is empty.
    XmlElement root() const;
    // Empties the tree and starts it with a root element of that name.
    XmlElement reset(std::string_view root_name);

private:
    std::unique_ptr<pugi::xml_document> m_doc;
};

}  // namespace pl
