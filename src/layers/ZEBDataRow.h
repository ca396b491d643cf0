#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBObject.h"

// The attribute row of one feature.
class ZEB_API ZEBDataRow : public ZEBObject {
public:
    ~ZEBDataRow() override = default;

    // Text of a cell, null for a field out of range; valid until the next call on this row.
    virtual const char* get_cell_string(unsigned field) = 0;
    // False for a field out of range or a read-only row.
    virtual bool set_cell_string(unsigned field, const char* text) = 0;
    // Frees the record storage the row owns.
    virtual void clear() = 0;

protected:
    ZEBDataRow() = default;
    ZEBDataRow(const ZEBDataRow&) = default;
    ZEBDataRow& operator=(const ZEBDataRow&) = default;
};
