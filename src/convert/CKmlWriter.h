// KML 2.2 document writer: feature layers become placemarks of one Document, written as they
// are read, so that the document is never held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <cpl_progress.h>

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBObject.h"
#include "platform/TextRecoder.h"

class ZEBFeatureLayer;
class ZEBGeometry;
namespace pl {
class XmlStreamWriter;
}

// The six attribute values of one placemark, as UTF-8 text.
struct KmlPlacemarkCells {
    std::string when;
    std::string style;
    std::string description[4];
};

class ZEB_API CKmlWriter {
public:
    // Namespace of the first KML 2.2 publication, which every KML reader knows.
    static constexpr const char* kNamespace = "http://earth.google.com/kml/2.2";

    CKmlWriter();
    ~CKmlWriter();
    CKmlWriter(const CKmlWriter&) = delete;
    CKmlWriter& operator=(const CKmlWriter&) = delete;

    // Adds XML text to write inside the Document, before the placemarks (style definitions,
    // as a rule). A leading byte-order mark and XML declaration are dropped, as neither may
    // stand inside an element; false, and nothing added, when the rest is not well-formed
    // XML in UTF-8.
    bool AddStyle(const char* fragment);

    // Opens a layer and notes, by exact field name, the fields of its placemarks' time stamp,
    // style reference and four description lines. A null name, or one the layer lacks, gives
    // empty text for that layer only. Cells are recoded to UTF-8 from the code page the layer
    // declares (stem.cpg), if any; a time field of dBASE date type gives YYYY-MM-DD. False,
    // and the layer skipped, when the path opens no layer.
    bool AddLayer(const char* path, const char* time_field, const char* style_field, const char* desc1,
                  const char* desc2, const char* desc3, const char* desc4);
    int GetLayerCount() const { return static_cast<int>(m_layers.size()); }

    // Writes the whole file (UTF-8 with a byte-order mark): the style fragments, then one
    // placemark per feature of every layer, in order; each layer is released once written.
    // captions: null, or four strings (each may be null) written in front of the description
    // lines. The callback gets the features done so far over all features after each one.
    // False, with no file left behind, when the file cannot be written.
    bool Save(const char* path, const char* const* captions, GDALProgressFunc progress, void* progress_arg);

    // Appends vertex i as "x,y,z" with six decimals each and a line break.
    static void AppendCoordinate(std::string& out, ZEBGeometry* geometry, unsigned i);
    // Appends one Placemark for a point, line, polygon or multipoint geometry; false, and
    // nothing appended, for any other geometry or one without points. The description is
    // written when describe is set: caption and value per line, lines joined by "<br>".
    static bool WritePlacemark(std::string& out, ZEBGeometry* geometry, const KmlPlacemarkCells& cells,
                               const std::string* captions, bool describe);

private:
    struct Layer {
        std::unique_ptr<ZEBFeatureLayer, ZEBObjectReleaser> layer;
        // Field indexes of time, style and description lines 1 to 4; -1 for none.
        int fields[6];
        bool describe = false;
        bool date_time = false;  // the time field is a dBASE date (YYYYMMDD)
        pl::TextRecoder recoder;
    };

    void WriteStyles(pl::XmlStreamWriter& out);
    void ReadCells(Layer& layer, unsigned feature, KmlPlacemarkCells& cells);

    std::vector<Layer> m_layers;
    std::vector<std::string> m_styles;
};
