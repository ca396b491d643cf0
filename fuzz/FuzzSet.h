// Shared helpers of the fuzz targets: a private folder per process and the set container.
//
// A multi-file set travels as one input: for each file of the set, in a fixed order, a
// 4-byte little-endian length and that many bytes. A length that runs past the input is cut
// to what is there; files after the end of the input are absent. Seeds are valid sets packed
// this way, so most mutations damage one file and leave the others intact.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// A folder made once per process and removed at exit.
inline const std::string& work_dir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quendel_fuzz_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        std::string made(buf.data());
        static std::string to_remove = made;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(to_remove, ec);
        });
        return made;
    }();
    return dir;
}

// Removes every file of the folder so one run never sees what the last one left.
inline void clear_dir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Writes the files of a packed set as dir/stem.<name> for each name in order; returns the
// paths written (empty strings for absent files).
inline std::vector<std::string> unpack_set(const uint8_t* data, size_t size, const std::string& stem,
                                           const std::vector<std::string>& names) {
    clear_dir();
    std::vector<std::string> paths;
    size_t pos = 0;
    for (const std::string& name : names) {
        if (size - pos < 4) {
            paths.emplace_back();
            pos = size;
            continue;
        }
        uint32_t len = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                       uint32_t(data[pos + 3]) << 24;
        pos += 4;
        if (len > size - pos) len = uint32_t(size - pos);
        std::string path = work_dir() + "/" + stem + name;
        if (!write_file(path, data + pos, len)) std::abort();
        paths.push_back(path);
        pos += len;
    }
    return paths;
}

// One file as it is.
inline std::string write_single(const uint8_t* data, size_t size, const std::string& name) {
    clear_dir();
    std::string path = work_dir() + "/" + name;
    if (!write_file(path, data, size)) std::abort();
    return path;
}

}  // namespace fuzz
