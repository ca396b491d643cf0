/*
 * Keeps a pugixml tree and a cursor made of a parent and the child last found in it: find_elem
 * moves forward among the children, into_elem and out_of_elem change the level, and get_data reads
 * the text there.
 */
#include "platform/XmlReader.h"

#include <pugixml.hpp>

namespace pl {

struct XmlReader::Impl {
    pugi::xml_document doc;
    pugi::xml_node parent;
    pugi::xml_node current;  // null: before the parent's first child
};

XmlReader::XmlReader() : impl_(std::make_unique<Impl>()) {}
XmlReader::~XmlReader() = default;

bool XmlReader::load_file(const std::string& path) {
    impl_->doc.reset();
    const pugi::xml_parse_result r = impl_->doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8);
    impl_->parent = impl_->doc;
    impl_->current = pugi::xml_node();
    return bool(r);
}

bool XmlReader::find_elem(const char* name) {
    if (name == nullptr || !impl_->parent) return false;
    // Starting behind the current element makes a second call with the same name give the next
    // match, which is how repeated elements are walked.
    pugi::xml_node n = impl_->current ? impl_->current.next_sibling() : impl_->parent.first_child();
    for (; n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && std::string(n.name()) == name) {
            impl_->current = n;
            return true;
        }
    }
    return false;
}

bool XmlReader::into_elem() {
    if (!impl_->current) return false;
    impl_->parent = impl_->current;
    impl_->current = pugi::xml_node();
    return true;
}

bool XmlReader::out_of_elem() {
    if (!impl_->parent || impl_->parent == impl_->doc) return false;
    // The element left becomes the current one, so the next find_elem goes on with its later
    // siblings.
    impl_->current = impl_->parent;
    impl_->parent = impl_->parent.parent();
    return true;
}

std::string XmlReader::get_data() const {
    return impl_->current ? std::string(impl_->current.child_value()) : std::string();
}

}  // namespace pl
