// Sequential reader of an XML document: a cursor over the children of one element. Each
// find_elem searches forward from the element last found, so elements must come in the order
// they are asked for; others between them are skipped.
#pragma once

#include <memory>
#include <string>

namespace pl {

class XmlReader {
public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Loads a file (UTF-8, an optional byte-order mark); the cursor stands before the top
    // element. False when the file cannot be read or is not well-formed XML.
    bool load_file(const std::string& path);
    // Finds the next element of that name among the current siblings, after the one last
    // found; false (cursor unchanged) when there is none.
    bool find_elem(const char* name);
    // Steps into the element last found (before its first child), or back out to it.
    bool into_elem();
    bool out_of_elem();
    // Text content of the element last found ("" when none).
    std::string get_data() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pl
