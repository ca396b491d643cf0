// dBASE field descriptors for test fixtures.
#pragma once

#include <cstring>

#include "layers/ZEBDbfFile.h"

namespace quendel_test {

inline field_element test_field(const char* name, char type, unsigned char length, unsigned char decimal = 0) {
    field_element f{};
    std::strncpy(f.name, name, sizeof f.name);
    f.type = type;
    f.length = length;
    f.decimal = decimal;
    return f;
}

}  // namespace quendel_test
