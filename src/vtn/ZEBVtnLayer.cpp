#include "vtn/ZEBVtnLayer.h"

#include <string>

#include "layers/ZEBDbfFile.h"
#include "layers/ZEBLayerPath.h"
#include "platform/PlatformFile.h"
#include "vtn/ZEBVtnFormat.h"

namespace {

bool create_with(const std::string& path, bool overwrite, const unsigned char* bytes, size_t n) {
    pl::File f;
    if (!f.open(path, overwrite ? pl::File::Mode::CreateTruncate : pl::File::Mode::CreateNew)) return false;
    if (!f.write_at(0, bytes, n) || !f.truncate(n)) {
        f.close();
        pl::remove_regular_file(path);
        return false;
    }
    return true;
}

}  // namespace

bool ZEBVtnLayer::create_vtnfile(const char* path, int geometry_type, field_element* fields, int field_count,
                                 unsigned char year, unsigned char month, unsigned char day, bool overwrite) {
    // Refused before anything is touched: the table needs at least one field.
    if (path == nullptr || *path == 0 || fields == nullptr || field_count <= 0) return false;
    const std::string name = zeb::path_stem(path);
    const std::string gsf = name + ".gsf", zum = name + ".ZUM";

    ZEBVtnHead head;
    head.geometry_type = geometry_type % 10 + 10;
    unsigned char hb[ZEBVtnHead::kSize];
    head.write(hb);
    if (!create_with(gsf, overwrite, hb, sizeof hb)) return false;

    ZEBVtnIndexHead index;
    index.file_size = int32_t(vtn::zum_written_size(0));
    unsigned char ib[ZEBVtnIndexHead::kSize];
    index.write(ib);
    if (!create_with(zum, overwrite, ib, sizeof ib)) {
        pl::remove_regular_file(gsf);
        return false;
    }
    if (!ZEBDbfFile::create_dbffile(path, "HWC", fields, field_count, year, month, day, overwrite)) {
        pl::remove_regular_file(gsf);
        pl::remove_regular_file(zum);
        return false;
    }
    return true;
}
