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
