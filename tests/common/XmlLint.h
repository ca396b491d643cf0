// xmllint (libxml2) as the oracle on XML files the library writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quendel_test {

inline bool xmllint_accepts(const std::string& file) {
    return std::system(("xmllint --noout '" + file + "' 2>/dev/null").c_str()) == 0;
}

// The value of an XPath expression over a file as xmllint prints it, without the final newline.
inline std::string xmllint_xpath(const std::string& file, const std::string& expr) {
    FILE* p = popen(("xmllint --xpath '" + expr + "' '" + file + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return "<no xmllint>";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace quendel_test
