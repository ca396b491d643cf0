// Shared by the raster and conversion tests.
#pragma once

#include <cstdio>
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

// Standard output of a shell command (standard error dropped).
inline std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace quendel_test
