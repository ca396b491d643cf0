#pragma once

#include <string>

#include "base_lib/ZEBObject.h"

// Base64 text without '=' padding; a zero byte ends the source.
class ZEB_API CBase64 : public ZEBObject {
public:
    // dst must hold 4 characters per 3 source bytes, 2 or 3 for the tail, and the NUL.
    static void Base64(const unsigned char* src, char* dst);
    static std::string Base64(const unsigned char* src);
};

ZEB_API char Base64EncodeChar(unsigned char value);
