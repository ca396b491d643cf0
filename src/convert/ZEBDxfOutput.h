// Shapes and their labels written into a DXF drawing through GDAL's DXF driver: the part the
// shapefile, shapefile list and VTN exports to DXF share.
#pragma once

#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

namespace zeb::dxf {

// The shapefile and DXF encodings the conversions read and write text in ("UTF-8"), set for
// the calling thread while the object lives and put back as the thread had them: a host's own
// GDAL settings, and its other threads, are left as they were.
class ScopedEncodings {
public:
    ScopedEncodings();
    ~ScopedEncodings();
    ScopedEncodings(const ScopedEncodings&) = delete;
    ScopedEncodings& operator=(const ScopedEncodings&) = delete;

private:
    std::string m_old[2];
    bool m_had[2] = {false, false};
};

// Opens a shapefile read-only; null when it does not open.
GDALDatasetH open_shapefile(const char* path);

// The label text of a feature: the text form of the given fields' values, in order, the empty
// ones left out, joined with ",".
std::string label_text(OGRFeatureH feature, const std::vector<int>& fields);

// The label style of a text: LABEL(f:"Arial",t:"{text}",s:<size>g), the text escaped for the
// style syntax and the size written as "%f" would in the C locale.
std::string label_style(const std::string& text, float font_size);

// Indexes of the named fields in a layer; names the layer does not have are left out.
std::vector<int> field_indexes(OGRFeatureDefnH defn, const std::vector<std::string>& names);

struct LabelPoint {
    double x, y, z;
    bool has_z;
};

// Where a geometry's labels go: on a point, at the middle vertex (count / 2) of each line, at
// the label position of each polygon's exterior ring; none for other kinds.
void label_points(OGRGeometryH geometry, std::vector<LabelPoint>& out);

// True when both paths name one existing file.
bool same_file(const char* a, const char* b);

// A DXF drawing built beside its target under a unique name and moved onto the target only
// when complete, so that a failed run leaves an existing target as it was.
class Output {
public:
    explicit Output(std::string target);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Creates the drawing and its one layer; false when the target's folder takes no new file.
    bool create();
    // Writes one source feature: its shape (every ring of a polygon a closed polyline, every
    // member of a multipoint or collection its own entity) and, when text is not empty, a label
    // point with "Text" and the label style at each label point. layer, when given, goes into
    // the "Layer" field of each. Takes the feature's geometry. False when GDAL refuses one.
    bool write(OGRFeatureH source, const std::string& text, float font_size, const char* layer);
    // Composes the final file (GDAL does it while closing the data source), reporting the
    // fraction composed to progress (when not NULL): 0 first, 1 when it succeeded, and while
    // the progress display is on (ConvertOpenProcess) steps from another thread between them.
    bool close(GDALProgressFunc progress = nullptr, void* arg = nullptr);
    // Moves the composed drawing onto the target.
    bool commit();

private:
    bool write_shape(OGRGeometryH geometry, bool owned, const char* layer);
    bool add(OGRFeatureH feature, const char* layer);
    void restore_hatch_option();

    std::string m_target;
    std::string m_reserved;  // keeps the unique name taken while the drawing is built
    std::string m_temp;
    GDALDatasetH m_ds = nullptr;
    OGRLayerH m_layer = nullptr;
    int m_textField = -1;
    int m_layerField = -1;
    bool m_committed = false;
    bool m_hatchSet = false;
    bool m_hatchSaved = false;
    std::string m_hatchValue;
};

}  // namespace zeb::dxf
