#pragma once

#include <vector>

#include "base_lib/ZEBMemoryPool.h"
#include "layers/ZEBDbfFile.h"
#include "layers/ZEBFeatureLayer.h"

// The attribute row of an in-memory layer: one record in the dBASE record layout without its
// table (byte 0 unused, then every field exactly its width). Cells read and write as a dBASE
// row's do. The field definitions belong to the layer and are shared, not copied: a row lives
// no longer than its layer.
class ZEB_API ZEBMemRow : public ZEBGenericMP<ZEBMemRow, 10>, public ZEBDataRow {
public:
    // A view over a record that stays its owner's.
    ZEBMemRow(unsigned char* record, unsigned long length, char** names, char* types, int* widths, int* decimals,
              int field_count);
    ~ZEBMemRow() override;
    ZEBMemRow(const ZEBMemRow&) = delete;
    ZEBMemRow& operator=(const ZEBMemRow&) = delete;

    // A new record of 1 + the sum of the widths bytes from ZEBMalloc, all blanks.
    static unsigned char* create(int* widths, int field_count, unsigned long& length);

    unsigned char* get_hdatarow(unsigned long& length) {
        length = m_length;
        return m_record;
    }
    // The row releases its record with itself (rows made by new_row).
    void take_record() { m_ownsRecord = true; }

    // Null out of range; the cell without leading and trailing blanks, a single blank for an
    // all-blank cell; valid until the next call on this row.
    const char* get_cell_string(unsigned field) override;
    // False out of range; blank-pads, right-aligns in "F" and "N" fields, cuts a longer text.
    bool set_cell_string(unsigned field, const char* text) override;
    // Releases an owned record; afterwards the row holds no cells.
    void clear() override;

private:
    unsigned char* m_record;
    unsigned long m_length;
    bool m_ownsRecord = false;
    std::vector<field_element> m_fields;
    ZEBDbfRow* m_cells = nullptr;
};

// A feature layer kept in memory: a host declares the fields and a fixed capacity, then adds,
// updates and deletes features at once (no session, no file). Geometries are shapefile record
// images (ZEBShpGeometry), rows ZEBMemRow records of this layer's layout; both are copied in.
// Feature indexes are positions: deleting feature i moves every later feature down by one.
//
// Geometries and rows handed out view the stored records: valid until that feature is updated
// or deleted; release them, never clear them.
class ZEB_API CMemLayer : public ZEBGenericMP<CMemLayer, 10>, public ZEBFeatureLayer {
public:
    // Field widths are dBASE cell widths (0 .. 255; others are brought into that range);
    // a capacity below 0 holds nothing.
    CMemLayer(const char* name, const char* caption, int geometry_type, char** field_names, char* type_letters,
              int* widths, int* decimals, int field_count, int capacity);
    ~CMemLayer() override;
    CMemLayer(const CMemLayer&) = delete;
    CMemLayer& operator=(const CMemLayer&) = delete;

    int GetFeatureLayerType() override { return FEATURE_LAYER_MEMORY; }
    // The extent, valid also when empty (then its minimum is above its maximum).
    ZEBEnvlopeD get_envlope() override;
    void GetBound(double* out) override;
    unsigned get_field_count() override { return unsigned(m_fieldCount); }
    // 0, 0 and null out of range.
    char get_field_type(unsigned i) override;
    unsigned get_field_decimal(unsigned i) override;
    const char* get_field_name(unsigned i) override;
    // Null out of range.
    ZEBDataRow* get_datarow(unsigned i) override;
    // A new all-blank row that owns its record.
    ZEBDataRow* new_row() override;
    // The row's record replaces record i; false out of range or for a row of another layout.
    bool update_row(unsigned i, ZEBDataRow* row) override;
    int get_layer_geometry_type() override { return m_geometryType; }
    int GetGeometryCount() override { return int(m_geometries.size()); }
    // Null out of range.
    ZEBGeometry* get_geometry(unsigned i) override;
    // The new feature's index; -1 when the layer is full, or the geometry is not a well-formed
    // shapefile record or the row not a record of this layout (nothing changes then).
    int add_feature(ZEBGeometry* geometry, ZEBDataRow* row) override;
    bool add_point(unsigned, double, double, double) override { return false; }
    bool update_geometry(unsigned i, ZEBGeometry* geometry) override;
    bool delete_feature(unsigned i) override;

    int get_capacity() const { return m_capacity; }

private:
    unsigned long record_length() const;
    // The record image of a shapefile-record geometry, or null for anything else.
    static const unsigned char* geometry_record(ZEBGeometry* g, unsigned long& length);
    const unsigned char* row_record(ZEBDataRow* row) const;
    void add_box(const std::vector<unsigned char>& record);
    void remove_box(unsigned i);

    std::vector<char*> m_fieldNames;
    char* m_fieldTypes = nullptr;
    std::vector<int> m_fieldWidths;
    std::vector<int> m_fieldDecimals;
    int m_fieldCount = 0;
    std::vector<std::vector<unsigned char>> m_geometries;
    std::vector<std::vector<unsigned char>> m_rows;
    int m_geometryType;
    double m_extent[4] = {0, 0, -1, -1};
    int m_capacity;
};
