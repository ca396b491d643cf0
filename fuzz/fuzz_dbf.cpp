// dBASE tables: open, every cell of every row; a copied table reopens with the same cells.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzSet.h"
#include "FuzzWalk.h"
#include "layers/ZEBDbfFile.h"

// Flattens a table into one list of strings, row by row, so that two tables can be compared with a
// single test. The entry point takes such a list from the input table, copies the rows to a second
// file and takes the list again from there; any difference in value, number or order aborts. A
// null row or cell leaves a marker text, so it still holds its place in the list.
static std::vector<std::string> cells(ZEBDbfFile* dbf) {
    std::vector<std::string> out;
    const unsigned fields = dbf->get_field_count();
    const int rows = int(std::min(dbf->get_row_count(), 20000u));
    for (int r = 0; r < rows && r < 20000; ++r) {
        ZEBDataRow* row = dbf->read_datarow(unsigned(r));
        if (!row) {
            out.push_back("<null row>");
            continue;
        }
        for (unsigned f = 0; f <= fields; ++f) {
            const char* text = row->get_cell_string(f);
            out.push_back(text ? text : "<null>");
        }
        ZEBReleaseObject(row);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::write_single(data, size, "table.dbf");
    ZEBDbfFile* dbf = ZEBDbfFile::open(path.c_str());
    if (!dbf) return 0;
    for (unsigned f = 0; f <= dbf->get_field_count(); ++f) {
        if (const char* name = dbf->get_field_name(f)) fuzz::g_sink = fuzz::g_sink + double(name[0]);
        fuzz::g_sink = fuzz::g_sink + dbf->get_field_type(f) + dbf->get_field_length(f) + dbf->get_field_decimal(f);
    }
    std::vector<std::string> before = cells(dbf);
    std::string copy = fuzz::work_dir() + "/copy.dbf";
    // This limit must not fall below the one in cells, or the copy would have fewer rows than the
    // list it is compared with.
    const int rows = int(std::min(dbf->get_row_count(), 20000u));
    // The ids are the row numbers in order, so the copy keeps the order of the source. The spare
    // element gives data() real storage even when there are no rows.
    std::vector<int> ids(size_t(rows) + 1);
    for (int r = 0; r < rows; ++r) ids[size_t(r)] = r;
    if (dbf->CopyTo(copy.c_str(), ids.data(), rows)) {
        ZEBDbfFile* again = ZEBDbfFile::open(copy.c_str());
        if (!again) std::abort();  // a table we wrote must open
        if (cells(again) != before) std::abort();
        ZEBReleaseObject(again);
    }
    ZEBReleaseObject(dbf);
    return 0;
}
