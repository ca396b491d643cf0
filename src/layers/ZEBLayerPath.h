#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "base_lib/ZEBExport.h"
#include "platform/PlatformFile.h"

// Names of the files that make up one data set (main file, index, table, indexes).
namespace zeb {

// The path up to the last dot of its final component; the whole path when that component
// has no dot. Only '/' separates components.
ZEB_API std::string path_stem(const std::string& path);

// Extension of the final component (without the dot), empty when it has none.
ZEB_API std::string path_extension(const std::string& path);

// Final component of a path without its directory.
ZEB_API std::string path_file_name(const std::string& path);

// The companion file "stem.ext" of a path that exists: the exact name, then ext in the
// letter case of the path's own extension, then lower case, then upper case. When none
// exists the exact name is returned.
ZEB_API std::string resolve_companion(const std::string& path, const std::string& ext);

}  // namespace zeb

class ZEBFile;

namespace zeb {

// Opens an existing regular file for reading and writing, or read-only when it may not be
// written; null when it does not open.
ZEB_API ZEBFile* open_zeb_file(const std::string& path);

// Creates a new file holding exactly the given bytes; null when it cannot be created or
// written (or exists and overwrite is false).
ZEB_API ZEBFile* create_zeb_file(const std::string& path, bool overwrite, const void* bytes, uint32_t length);

// Narrow path of a byte file.
ZEB_API std::string zeb_file_path(const ZEBFile* file);

}  // namespace zeb

namespace zeb {

// Copies a byte file to target, replacing an existing file.
ZEB_API bool copy_zeb_file(ZEBFile* file, const std::string& target);

// One read-write descriptor for the several writes of one change to a byte file, which
// otherwise reopens itself for every write; reads through the byte file see these writes.
// Like the byte file, it keeps every offset below 4 GiB.
class ZEB_API ByteFileWriter {
public:
    explicit ByteFileWriter(ZEBFile* file);
    bool is_open() const { return m_out.is_open(); }
    uint64_t size() const;
    bool write(uint64_t offset, const void* bytes, std::size_t length);
    // Inserts at offset, moving the bytes behind it up; only for a tail of at most
    // kShortTail bytes (false, nothing written, for a longer one).
    static constexpr uint64_t kShortTail = 4096;
    bool insert_before_short_tail(uint64_t offset, const void* bytes, std::size_t length);
    bool truncate(uint64_t size) { return m_out.truncate(size); }

private:
    pl::File m_out;
};

}  // namespace zeb

#include <vector>

namespace zeb {

// True when both paths name one existing file (same device and inode), links followed.
ZEB_API bool same_file(const std::string& a, const std::string& b);

// The file a path finally names, every link followed; the path itself when it does not
// resolve. Writing there and renaming onto it edits a linked file and keeps the link.
ZEB_API std::string resolved_path(const std::string& path);

// One file of a set that replaces another set.
struct FileReplacement {
    std::string fresh;   // the new content, anywhere
    std::string target;  // the file it replaces (not a link)
};

// One rename of replace_files; rename(2) unless a test hands another.
using RenameStep = bool (*)(const std::string& from, const std::string& to);

// Puts every fresh file in place of its target as one step: on success each target holds
// its fresh content and the old files are gone; on failure each target holds its old
// content again and the fresh files are removed. The fresh files are first moved beside
// their targets and flushed to disk; then each old file is renamed aside and its fresh file
// renamed in, and a failed rename renames the old files back.
ZEB_API bool replace_files(const std::vector<FileReplacement>& files, RenameStep rename_step = nullptr);

}  // namespace zeb
