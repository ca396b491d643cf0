// The feature layer over a VTN data set. For now it offers the creation of an empty set, which
// the writer uses for a source without features; opening and reading come with the layer.
#pragma once

#include "base_lib/ZEBExport.h"

struct field_element;

class ZEB_API ZEBVtnLayer {
public:
    // Writes an empty set beside path (its name is path up to the last '.'): "<name>.gsf" with
    // a 68-byte header, "<name>.ZUM" with a 64-byte header and "<name>.HWC", a table with the
    // given fields and no rows, dated year - 1900, month, day. Without overwrite an existing
    // file makes it fail. Nothing it created is left behind on failure; at least one field is
    // needed.
    static bool create_vtnfile(const char* path, int geometry_type, field_element* fields, int field_count,
                               unsigned char year, unsigned char month, unsigned char day, bool overwrite);
};
