// Base64 text: any bytes up to the first zero; the text has the stated length and alphabet.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base_lib/CBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string src(reinterpret_cast<const char*>(data), size);
    const size_t n = std::strlen(src.c_str());
    std::string text = CBase64::Base64(reinterpret_cast<const unsigned char*>(src.c_str()));
    if (text.size() != (n * 4 + 2) / 3) std::abort();
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) std::abort();
    std::string buf(text.size() + 1, '\x7f');
    CBase64::Base64(reinterpret_cast<const unsigned char*>(src.c_str()), buf.data());
    if (std::strcmp(buf.c_str(), text.c_str()) != 0) std::abort();
    return 0;
}
