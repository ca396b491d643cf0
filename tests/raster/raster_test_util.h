// Shared by the raster and conversion tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quendel_test {

// A new folder under $QUENDEL_TEST_TMP (set by CTest), else under /tmp.
inline std::string make_temp_dir(const std::string& prefix) {
    const char* base = std::getenv("QUENDEL_TEST_TMP");
    const std::filesystem::path root = base && *base ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    const std::string tmpl = (root / (prefix + "_XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : "";
}

}  // namespace quendel_test
