/*
 * Keeps features as two parallel vectors of raw bytes, so that position i in both is the same
 * feature, and keeps an extent over the geometries' boxes. Incoming geometries and rows are
 * checked first and then copied in; rows and geometries handed out point straight into the stored
 * bytes. A geometry's old box has to leave the extent while its record is still stored, so updates
 * and deletes call remove_box before they touch the vectors.
 */
#include "layers/CMemLayer.h"

#include <algorithm>
#include <cstring>

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "layers/ZEBShpGeometry.h"

namespace {

// A dBASE cell is at most 255 bytes wide; the row's cell text buffer is sized for that.
int cell_width(int w) { return std::clamp(w, 0, 255); }

// False for a malformed record, which add_box and remove_box then leave out of the extent.
bool box_of(const std::vector<unsigned char>& record, double box[4]) {
    zeb::ShpRecordInfo info;
    if (!zeb::parse_shp_record(record.data(), record.size(), info)) return false;
    if (info.type == 0) {
        // A null shape counts as the point (0, 0).
        box[0] = box[1] = box[2] = box[3] = 0;
        return true;
    }
    zeb::shp_record_bounds(record.data(), info, box);
    return true;
}

// A NaN coordinate makes these comparisons false, so such a box never reaches the extent.
bool box_is_proper(const double box[4]) { return box[0] <= box[2] && box[1] <= box[3]; }

}  // namespace

// ---- ZEBMemRow ----

ZEBMemRow::ZEBMemRow(unsigned char* record, unsigned long length, char**, char* types, int* widths, int*,
                     int field_count)
    : m_record(record), m_length(length) {
    // The cell reader is given a pointer into m_fields, so the vector gets its full size here and
    // must not be resized while the row lives.
    const int n = std::max(field_count, 0);
    m_fields.assign(std::size_t(n), field_element{});
    for (int k = 0; k < n; ++k) {
        std::memset(&m_fields[std::size_t(k)], 0, sizeof(field_element));
        m_fields[std::size_t(k)].type = types != nullptr ? types[k] : 'C';
        m_fields[std::size_t(k)].length = static_cast<unsigned char>(cell_width(widths != nullptr ? widths[k] : 0));
    }
    // The dBASE row checks every cell against the record's length before it touches it.
    m_cells = new ZEBDbfRow(m_record, m_length, m_fields.data(), unsigned(n));
}

ZEBMemRow::~ZEBMemRow() { clear(); }

// Uses the same clamp as the constructor, so both agree on where each cell starts. Widths 10 and 5
// give 16 bytes: the leading byte, then cells at 1 and 11. If the allocation fails, the result is
// null and length is 0.
unsigned char* ZEBMemRow::create(int* widths, int field_count, unsigned long& length) {
    unsigned long n = 1;
    for (int k = 0; widths != nullptr && k < field_count; ++k) n += unsigned(cell_width(widths[k]));
    auto* record = static_cast<unsigned char*>(ZEBMalloc(n));
    length = record != nullptr ? n : 0;
    if (record != nullptr) std::memset(record, ' ', n);
    return record;
}

const char* ZEBMemRow::get_cell_string(unsigned field) {
    return m_cells != nullptr ? m_cells->get_cell_string(field) : nullptr;
}

bool ZEBMemRow::set_cell_string(unsigned field, const char* text) {
    return m_cells != nullptr && m_cells->set_cell_string(field, text);
}

// The cell reader goes before the record it was built over. The members are reset so that the
// destructor, which calls this again, does not free the record twice.
void ZEBMemRow::clear() {
    ZEBReleaseObject(m_cells);
    m_cells = nullptr;
    if (m_ownsRecord) ZEBFree(m_record);
    m_record = nullptr;
    m_length = 0;
    m_ownsRecord = false;
}

// ---- CMemLayer ----

CMemLayer::CMemLayer(const char* name, const char* caption, int geometry_type, char** field_names,
                     char* type_letters, int* widths, int* decimals, int field_count, int capacity)
    : m_geometryType(geometry_type), m_capacity(std::max(capacity, 0)) {
    SetName(name);
    SetCaption(caption);
    m_fieldCount = std::max(field_count, 0);
    const std::size_t n = std::size_t(m_fieldCount);
    // A letter string shorter than the field count is allowed: with "NC" and three fields, the
    // third becomes 'C'.
    const std::size_t letters = type_letters != nullptr ? std::strlen(type_letters) : 0;
    m_fieldTypes = static_cast<char*>(ZEBMalloc(n + 1));
    for (std::size_t k = 0; k < n; ++k) {
        m_fieldNames.push_back(ZEBBase::ZEBCloneMultiByte(field_names != nullptr ? field_names[k] : ""));
        if (m_fieldTypes != nullptr) m_fieldTypes[k] = k < letters ? type_letters[k] : 'C';
        m_fieldWidths.push_back(cell_width(widths != nullptr ? widths[k] : 0));
        m_fieldDecimals.push_back(decimals != nullptr ? std::max(decimals[k], 0) : 0);
    }
    if (m_fieldTypes != nullptr) m_fieldTypes[n] = '\0';
}

CMemLayer::~CMemLayer() {
    for (char* s : m_fieldNames) ZEBFree(s);
    ZEBFree(m_fieldTypes);
}

// Has to equal the length ZEBMemRow::create computes, because row_record accepts a row by this
// number. The widths were clamped in the constructor, so the plain sum matches.
unsigned long CMemLayer::record_length() const {
    unsigned long n = 1;
    for (int w : m_fieldWidths) n += unsigned(w);
    return n;
}

ZEBEnvlopeD CMemLayer::get_envlope() { return ZEBEnvlopeD(m_extent[0], m_extent[1], m_extent[2], m_extent[3]); }

void CMemLayer::GetBound(double* out) {
    if (out != nullptr) std::copy(m_extent, m_extent + 4, out);
}

char CMemLayer::get_field_type(unsigned i) {
    return i < unsigned(m_fieldCount) && m_fieldTypes != nullptr ? m_fieldTypes[i] : 0;
}

unsigned CMemLayer::get_field_decimal(unsigned i) {
    return i < unsigned(m_fieldCount) ? unsigned(m_fieldDecimals[i]) : 0;
}

const char* CMemLayer::get_field_name(unsigned i) { return i < unsigned(m_fieldCount) ? m_fieldNames[i] : nullptr; }

ZEBDataRow* CMemLayer::get_datarow(unsigned i) {
    if (i >= m_rows.size()) return nullptr;
    // The row is a fresh object over the stored bytes and does not own them, so writing a cell
    // through it changes the layer at once.
    return new ZEBMemRow(m_rows[i].data(), m_rows[i].size(), m_fieldNames.data(), m_fieldTypes,
                         m_fieldWidths.data(), m_fieldDecimals.data(), m_fieldCount);
}

ZEBDataRow* CMemLayer::new_row() {
    unsigned long len = 0;
    unsigned char* record = ZEBMemRow::create(m_fieldWidths.data(), m_fieldCount, len);
    if (record == nullptr) return nullptr;
    auto* row = new ZEBMemRow(record, len, m_fieldNames.data(), m_fieldTypes, m_fieldWidths.data(),
                              m_fieldDecimals.data(), m_fieldCount);
    // Without this the blank record would leak, since a row treats its record as someone else's by
    // default.
    row->take_record();
    return row;
}

ZEBGeometry* CMemLayer::get_geometry(unsigned i) {
    if (i >= m_geometries.size()) return nullptr;
    return new ZEBShpGeometry(m_geometries[i].data(), m_geometries[i].size());
}

// The cast also turns a null geometry into null. Length stays 0 on every refusal and is set only
// once the record has parsed.
const unsigned char* CMemLayer::geometry_record(ZEBGeometry* g, unsigned long& length) {
    auto* shp = dynamic_cast<ZEBShpGeometry*>(g);
    length = 0;
    if (shp == nullptr) return nullptr;
    unsigned long len = 0;
    const unsigned char* blob = shp->get_hgeometry(len);
    zeb::ShpRecordInfo info;
    if (blob == nullptr || !zeb::parse_shp_record(blob, len, info)) return nullptr;
    length = len;
    return blob;
}

// The exact length match lets add_feature and update_row copy a full record without reading past
// the end of the row's bytes.
const unsigned char* CMemLayer::row_record(ZEBDataRow* row) const {
    auto* mem = dynamic_cast<ZEBMemRow*>(row);
    if (mem == nullptr) return nullptr;
    unsigned long len = 0;
    const unsigned char* record = mem->get_hdatarow(len);
    return record != nullptr && len == record_length() ? record : nullptr;
}

void CMemLayer::add_box(const std::vector<unsigned char>& record) {
    double box[4];
    if (!box_of(record, box) || !box_is_proper(box)) return;
    // An empty extent is replaced, not widened: merging box 5,5,6,6 into the initial 0,0,-1,-1
    // would give 0,0,6,6 and wrongly include the origin.
    if (zeb::box_is_empty(m_extent)) {
        std::copy(box, box + 4, m_extent);
        return;
    }
    m_extent[0] = std::min(m_extent[0], box[0]);
    m_extent[1] = std::min(m_extent[1], box[1]);
    m_extent[2] = std::max(m_extent[2], box[2]);
    m_extent[3] = std::max(m_extent[3], box[3]);
}

// Needs record i still in place, both to read its box and to skip it by position during the
// rebuild.
void CMemLayer::remove_box(unsigned i) {
    double box[4];
    if (!box_of(m_geometries[i], box) || !box_is_proper(box) || zeb::box_is_empty(m_extent)) return;
    // A box strictly inside the extent does not shape it.
    if (box[0] > m_extent[0] && box[1] > m_extent[1] && box[2] < m_extent[2] && box[3] < m_extent[3]) return;
    // Back to the empty extent, so that the first remaining box replaces it. The rebuild visits
    // every other feature, a cost paid only when the box touched an edge: in extent 0,0,10,10, box
    // 2,2,3,3 returns above, while 0,2,3,3 gets here.
    m_extent[0] = m_extent[1] = 0;
    m_extent[2] = m_extent[3] = -1;
    for (std::size_t k = 0; k < m_geometries.size(); ++k)
        if (k != i) add_box(m_geometries[k]);
}

int CMemLayer::add_feature(ZEBGeometry* geometry, ZEBDataRow* row) {
    if (m_geometries.size() >= std::size_t(m_capacity)) return -1;
    unsigned long glen = 0;
    const unsigned char* blob = geometry_record(geometry, glen);
    const unsigned char* record = row_record(row);
    // Both are checked before anything is stored, so that a refusal changes nothing.
    if (blob == nullptr || record == nullptr) return -1;
    // Growing the outer vector moves the inner ones without relocating their bytes, so views
    // handed out earlier stay valid.
    m_geometries.emplace_back(blob, blob + glen);
    m_rows.emplace_back(record, record + record_length());
    add_box(m_geometries.back());
    return int(m_geometries.size() - 1);
}

bool CMemLayer::update_row(unsigned i, ZEBDataRow* row) {
    if (i >= m_rows.size()) return false;
    const unsigned char* record = row_record(row);
    if (record == nullptr) return false;
    // A row taken from this feature already changed it in place.
    if (record != m_rows[i].data()) std::memmove(m_rows[i].data(), record, m_rows[i].size());
    return true;
}

bool CMemLayer::update_geometry(unsigned i, ZEBGeometry* geometry) {
    if (i >= m_geometries.size()) return false;
    unsigned long glen = 0;
    const unsigned char* blob = geometry_record(geometry, glen);
    if (blob == nullptr) return false;
    // The geometry may be a view of this very record, got from get_geometry. Copying first keeps
    // the bytes alive when the assignment below frees the old buffer.
    std::vector<unsigned char> copy(blob, blob + glen);
    remove_box(i);
    m_geometries[i] = std::move(copy);
    add_box(m_geometries[i]);
    return true;
}

bool CMemLayer::delete_feature(unsigned i) {
    if (i >= m_geometries.size()) return false;
    // Comes before the erase, after which index i would name the next feature. Both vectors then
    // lose the same position, which keeps them parallel.
    remove_box(i);
    m_geometries.erase(m_geometries.begin() + long(i));
    m_rows.erase(m_rows.begin() + long(i));
    return true;
}
