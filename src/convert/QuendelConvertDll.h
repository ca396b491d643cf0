// The frame of the flat conversion interface: the progress switch, the run path every
// conversion export hands its converter to, and the library's application object.
#pragma once

#include <atomic>

#include "base_lib/ZEBExport.h"
#include "convert/ZEBDataConvector.h"

// 0: exports run their converter on the caller's thread; 1: on a worker thread while the
// progress dialog is shown. Changed only by ConvertOpenProcess / ConvertCloseProcess.
extern ZEB_API std::atomic<unsigned char> g_useProcessDlg;

ZEB_EXPORT_C void ConvertOpenProcess();
ZEB_EXPORT_C void ConvertCloseProcess();

// Runs a converter the way every conversion export does and returns Run's result as 1 or 0
// (0 for a null converter). With the progress switch off, Run(NULL, NULL) runs on the
// caller's thread. With it on, Run runs on a worker thread while the progress dialog polls
// the converter on the caller's thread; the dialog also ends when the worker finishes, and
// the worker is always joined before this returns, so the caller may destroy the converter
// (and free the strings it holds) right after. When no thread can be started, the converter
// runs on the caller's thread. The switch is read once, at the start. An exception out of Run
// is a failure (0) on either path: its reason goes to GDAL's error handler and the count is
// set to the total.
ZEB_API int ZEBRunDataConvector(ZEBDataConvector* conv);

// The library's application object: a plain static object, built at load, with nothing of
// its own to set up.
class ZEB_API CQuendelConvertDllApp {
public:
    CQuendelConvertDllApp();
    bool InitInstance();
};

extern ZEB_API CQuendelConvertDllApp theApp;

// Feature layers to one KML 2.2 file (see ZEBDataConvectorShp2Kml for the arguments); 1 when
// every layer was written.
ZEB_EXPORT_C int ConvertShpToKml(const char** pszShpPaths, const char** pszWhenFields, const char** pszStyleFields,
                                 int nLayers, const char** pszStyles, int nStyles, const char* pszKmlPath,
                                 const char** pszDesc1Fields, const char** pszDesc2Fields,
                                 const char** pszDesc3Fields, const char** pszDesc4Fields,
                                 const char** pszCaptions);
// DXF output. Each export builds its converter and runs it by ZEBRunDataConvector.
// Label fields: the non-empty values of the named fields, joined with ",", written as a label
// of the given font size beside each shape; a NULL or missing field gives no label.
ZEB_EXPORT_C int ConvertShpToDxf(const char* pszShpPath, const char* pszDxfPath, const char* pszLabelField,
                                 float fFontSize);
ZEB_EXPORT_C int ConvertShpToDxf_MergeLabel(const char* pszShpPath, const char* pszDxfPath,
                                            const char** papszLabelFields, int nLabelFields, float fFontSize);
ZEB_EXPORT_C int ConvertVtnToDxf(const char* pszVtnPath, const char* pszDxfPath, const char* pszLabelField,
                                 float fFontSize);
ZEB_EXPORT_C int ConvertVtnToDxf_MergeLabel(const char* pszVtnPath, const char* pszDxfPath,
                                            const char** papszLabelFields, int nLabelFields, float fFontSize);
// The list run: Begin returns an opaque handle for one DXF target (NULL for a NULL path),
// AddShp adds a shapefile with its DXF layer name and label fields (1 added, 0 refused or a
// NULL handle), Run converts them all into the one drawing and releases the handle, which
// must not be used again (0 for a NULL handle).
ZEB_EXPORT_C void* ConvertShpListToDxf_Begin(const char* pszDxfPath);
ZEB_EXPORT_C int ConvertShpListToDxf_AddShp(void* hHandle, const char* pszShpPath, const char* pszLayerName,
                                            const char** papszLabelFields, int nLabelFields, float fFontSize);
ZEB_EXPORT_C int ConvertShpListToDxf_Run(void* hHandle);
