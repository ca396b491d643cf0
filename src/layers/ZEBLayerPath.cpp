/*
 * Derives the names of a data set's companion files, opens, creates and patches byte files, and
 * swaps a set of finished files in for an old set. The swap runs in phases: every fresh file is
 * staged beside its target and flushed, then old files are renamed aside and fresh ones in, and at
 * the end the backups are removed or the slots are walked backwards to undo. Paths are narrow
 * strings, converted to wide ones where ZEBFile needs them.
 */
#include "layers/ZEBLayerPath.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/PlatformFile.h"

namespace zeb {

namespace {
std::string::size_type final_component(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string path_stem(const std::string& path) {
    auto start = final_component(path);
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: in "a.b/c" the dot is at 1 and the name
    // starts at 4, so the whole path is the stem.
    if (dot == std::string::npos || dot < start) return path;
    return path.substr(0, dot);
}

std::string path_extension(const std::string& path) {
    auto start = final_component(path);
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return std::string();
    return path.substr(dot + 1);
}

std::string path_file_name(const std::string& path) { return path.substr(final_component(path)); }

std::string resolve_companion(const std::string& path, const std::string& ext) {
    const std::string stem = path_stem(path);
    const std::string own = path_extension(path);
    std::string matched = ext, lower = ext, upper = ext;
    for (std::string::size_type i = 0; i < ext.size(); ++i) {
        // The case functions are undefined for negative values, which a plain char can hold for
        // bytes beyond ASCII.
        const unsigned char c = static_cast<unsigned char>(ext[i]);
        lower[i] = static_cast<char>(std::tolower(c));
        upper[i] = static_cast<char>(std::toupper(c));
        // Letters past the end of the own extension take the case of its last letter.
        if (!own.empty()) {
            // With the own extension "Shp", "dbf" becomes "Dbf". With "SH", the f has no partner
            // and follows the H, giving "DBF". A digit as partner leaves the letter as it was
            // passed.
            const unsigned char ref = static_cast<unsigned char>(own[std::min(i, own.size() - 1)]);
            matched[i] = std::isupper(ref) ? upper[i] : std::islower(ref) ? lower[i] : ext[i];
        }
    }
    for (const std::string* e : std::initializer_list<const std::string*>{&ext, &matched, &lower, &upper}) {
        std::string candidate = stem + "." + *e;
        if (pl::is_regular_file(candidate)) return candidate;
    }
    return stem + "." + ext;
}

}  // namespace zeb

#include "base_lib/ZEBFile.h"
#include "platform/Utf8.h"

namespace zeb {

ZEBFile* open_zeb_file(const std::string& path) {
    if (!pl::is_regular_file(path)) return nullptr;
    const std::wstring wide = pl::utf8_to_wide(path);
    if (ZEBFile* f = ZEBFile::openFile(wide.c_str())) return f;
    // The fallback when openFile gives nothing. The constructor cannot answer null, so its success
    // is read from is_open.
    auto* f = new ZEBFile(wide.c_str());
    if (!f->is_open()) {
        delete f;
        return nullptr;
    }
    return f;
}

ZEBFile* create_zeb_file(const std::string& path, bool overwrite, const void* bytes, uint32_t length) {
    const std::wstring wide = pl::utf8_to_wide(path);
    ZEBFile* f = ZEBFile::createFile(wide.c_str(), overwrite);
    if (f == nullptr) return nullptr;
    // A new byte file starts as one zero byte; the written bytes replace it.
    if (length == 0 || !f->writeBytes(0, length, bytes)) {
        delete f;
        return nullptr;
    }
    return f;
}

std::string zeb_file_path(const ZEBFile* file) {
    return file && file->getFileName() ? pl::wide_to_utf8(file->getFileName()) : std::string();
}

}  // namespace zeb

namespace zeb {

bool copy_zeb_file(ZEBFile* file, const std::string& target) {
    if (file == nullptr) return false;
    const std::wstring wide = pl::utf8_to_wide(target);
    return file->copy(wide.c_str(), true);
}

ByteFileWriter::ByteFileWriter(ZEBFile* file) {
    // The writer opens the path by itself. A null or nameless file leaves it closed, and later
    // writes answer false.
    const std::string path = zeb_file_path(file);
    if (!path.empty()) m_out.open(path, pl::File::Mode::ReadWrite);
}

uint64_t ByteFileWriter::size() const {
    uint64_t s = 0;
    return m_out.size(s) ? s : 0;
}

bool ByteFileWriter::write(uint64_t offset, const void* bytes, std::size_t length) {
    // The end of the write may reach UINT32_MAX at most: 5 bytes at 4294967290 pass, 6 do not.
    if (!m_out.is_open() || (length > 0 && bytes == nullptr) || offset + length > UINT32_MAX) return false;
    return m_out.write_at(offset, bytes, length);
}

bool ByteFileWriter::insert_before_short_tail(uint64_t offset, const void* bytes, std::size_t length) {
    const uint64_t s = size();
    // In a file of 10000 bytes, offset 6000 leaves a tail of 4000 and is accepted, while offset
    // 5000 leaves 5000 and is refused.
    if (!m_out.is_open() || offset > s || s - offset > kShortTail || (length > 0 && bytes == nullptr)) return false;
    // The new bytes and the old tail go out in a single write. The tail is read before anything is
    // written over it, so a failed read leaves the file unchanged.
    std::vector<unsigned char> joined(length + (s - offset));
    if (length > 0) std::memcpy(joined.data(), bytes, length);
    if (s > offset && !m_out.read_at(offset, joined.data() + length, s - offset)) return false;
    return write(offset, joined.data(), joined.size());
}

}  // namespace zeb

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeb {

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string resolved_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is why it is released with free.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string out(real);
    std::free(real);
    return out;
}

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // Cutting at 0 would leave an empty string for a file directly under the root.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates an empty file "<base>XXXXXX" of a name no other file has; "" on failure.
std::string unique_beside(const std::string& base) {
    std::vector<char> name(base.begin(), base.end());
    const char pattern[] = "XXXXXX";
    name.insert(name.end(), pattern, pattern + 6);
    name.push_back('\0');
    // mkstemp puts the chosen name over the X's in place, so it needs a writable buffer that ends
    // in a null character.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::string();
    ::close(fd);
    // The empty file stays on disk to hold the name until a rename or copy replaces it.
    return std::string(name.data());
}

bool sync_path(const std::string& path, int flags) {
    // The flags let one routine flush both a file and, with O_DIRECTORY, a folder.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Moves a file into the folder of target under a new name, copying across file systems.
std::string stage_beside(const std::string& fresh, const std::string& target) {
    if (same_file(directory_of(fresh), directory_of(target))) return fresh;
    const std::string staged = unique_beside(target + "~new");
    if (staged.empty()) return staged;
    if (pl::rename_file(fresh, staged)) return staged;
    // A rename cannot cross file systems, so a copy follows it. The source is removed only once
    // the copy has succeeded.
    if (pl::copy_file(fresh, staged, true)) {
        ::unlink(fresh.c_str());
        return staged;
    }
    ::unlink(staged.c_str());
    return std::string();
}

// Progress of one replacement, read by the undo: existed means an old target was found, aside that
// it now lies under backup, moved_in that the fresh file has reached the target.
struct Slot {
    std::string staged, backup;
    bool existed = false, aside = false, moved_in = false;
};

}  // namespace

bool replace_files(const std::vector<FileReplacement>& files, RenameStep rename_step) {
    const RenameStep step = rename_step ? rename_step : &pl::rename_file;
    std::vector<Slot> slots(files.size());
    bool ok = true;
    for (std::size_t k = 0; k < files.size() && ok; ++k) {
        slots[k].staged = stage_beside(files[k].fresh, files[k].target);
        // A file that is not on disk cannot be restored after a crash.
        ok = !slots[k].staged.empty() && sync_path(slots[k].staged, O_RDONLY);
    }
    for (std::size_t k = 0; ok && k < files.size(); ++k) {
        Slot& s = slots[k];
        const std::string& target = files[k].target;
        struct stat st {};
        // lstat looks at the name itself, so a link that leads nowhere also counts as existing and
        // is moved aside.
        s.existed = ::lstat(target.c_str(), &st) == 0;
        if (s.existed) {
            s.backup = unique_beside(target + "~old");
            ok = !s.backup.empty() && step(target, s.backup);
            s.aside = ok;
        }
        ok = ok && step(s.staged, target);
        // The flags are set right after each rename, so on a failure they tell which ones took
        // place.
        s.moved_in = ok;
    }
    if (ok) {
        for (const Slot& s : slots)
            if (!s.backup.empty()) ::unlink(s.backup.c_str());
        // The renames themselves reach the disk with their folders.
        std::vector<std::string> folders;
        for (const FileReplacement& f : files)
            if (std::find(folders.begin(), folders.end(), directory_of(f.target)) == folders.end())
                folders.push_back(directory_of(f.target));
        // The result is not used: the targets hold their new content and the backups are gone, so
        // nothing could be undone.
        for (const std::string& folder : folders) sync_path(folder, O_RDONLY | O_DIRECTORY);
        return true;
    }
    // Back to the old set, newest change first. An old file that cannot be renamed back
    // keeps its aside name, and its fresh file stays too, rather than either being lost.
    for (std::size_t j = slots.size(); j-- > 0;) {
        // Say the second of three files fails to move in. The third just loses its staged file,
        // the second gets its old file back and loses its staged one, and the first has its old
        // file renamed over the fresh one.
        const Slot& s = slots[j];
        const std::string& target = files[j].target;
        if (s.aside) {
            // Renaming the old file back replaces the fresh one moved in.
            if (!step(s.backup, target) || s.moved_in) continue;
        } else {
            // Without aside, a backup name holds only the empty placeholder of unique_beside, not
            // old content.
            if (!s.backup.empty()) ::unlink(s.backup.c_str());
            // The target did not exist before, so undoing means removing it; the staged name went
            // away with the rename.
            if (s.moved_in) {
                ::unlink(target.c_str());
                continue;
            }
        }
        ::unlink((s.staged.empty() ? files[j].fresh : s.staged).c_str());
    }
    return false;
}

}  // namespace zeb
