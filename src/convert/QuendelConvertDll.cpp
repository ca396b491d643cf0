#include "convert/QuendelConvertDll.h"

#include <exception>
#include <system_error>
#include <thread>

#include <cpl_error.h>

#include "convert/ZEBDataConvectorShp2Kml.h"
#include "platform/ProcessDlg.h"

std::atomic<unsigned char> g_useProcessDlg{0};

CQuendelConvertDllApp theApp;

CQuendelConvertDllApp::CQuendelConvertDllApp() { InitInstance(); }

bool CQuendelConvertDllApp::InitInstance() { return true; }

void ConvertOpenProcess() { g_useProcessDlg.store(1); }

void ConvertCloseProcess() { g_useProcessDlg.store(0); }

namespace {

// One conversion on the worker path; lives on the caller's stack until after the join.
struct ConvertJob {
    ZEBDataConvector* conv = nullptr;
    CProcessDlg* dlg = nullptr;
    bool result = false;  // written by the worker, read after the join
    std::atomic<bool> finished{false};
};

// A converter's exception must neither reach the host on the caller's thread nor end the
// process on the worker: it is a failed conversion, its reason goes to GDAL's error handler,
// and the count is set to the total so that a progress display closes.
bool RunGuarded(ZEBDataConvector* conv) {
    try {
        return conv->Run(nullptr, nullptr);
    } catch (const std::exception& e) {
        CPLError(CE_Failure, CPLE_AppDefined, "conversion stopped: %s", e.what());
    } catch (...) {
        CPLError(CE_Failure, CPLE_AppDefined, "conversion stopped by an unknown error");
    }
    try {
        conv->SetProgress(conv->GetProgressMax());
    } catch (...) {
    }
    return false;
}

// The worker's start routine: runs the converter, keeps its result and wakes the dialog.
unsigned ConvertThreadProc(void* arg) {
    auto* job = static_cast<ConvertJob*>(arg);
    job->result = RunGuarded(job->conv);
    job->finished.store(true);
    job->dlg->Wake();
    return 0;
}

}  // namespace

int ZEBRunDataConvector(ZEBDataConvector* conv) {
    if (conv == nullptr) return 0;
    if (g_useProcessDlg.load() == 0) return RunGuarded(conv) ? 1 : 0;

    CProcessDlg dlg(nullptr);
    ConvertJob job;
    job.conv = conv;
    job.dlg = &dlg;
    dlg.SetSource([conv] { return conv->GetProgress(); }, [conv] { return conv->GetProgressMax(); },
                  [&job] { return job.finished.load(); });
    std::thread worker;
    try {
        worker = std::thread(ConvertThreadProc, &job);
    } catch (const std::system_error&) {
        // No worker: the conversion still runs, without the dialog.
        return RunGuarded(conv) ? 1 : 0;
    }
    dlg.DoModal();
    worker.join();
    return job.result ? 1 : 0;
}

int ConvertShpToKml(const char** pszShpPaths, const char** pszWhenFields, const char** pszStyleFields, int nLayers,
                    const char** pszStyles, int nStyles, const char* pszKmlPath, const char** pszDesc1Fields,
                    const char** pszDesc2Fields, const char** pszDesc3Fields, const char** pszDesc4Fields,
                    const char** pszCaptions) {
    ZEBDataConvectorShp2Kml conv(pszShpPaths, pszWhenFields, pszStyleFields, nLayers, pszStyles, nStyles, pszKmlPath,
                                 pszDesc1Fields, pszDesc2Fields, pszDesc3Fields, pszDesc4Fields, pszCaptions);
    return ZEBRunDataConvector(&conv);
}
// DXF output exports.

#include <memory>
#include <new>

#include "convert/ZEBDataConvectorShp2Dxf.h"
#include "convert/ZEBDataConvectorShpList2Dxf.h"
#include "convert/ZEBDataConvectorVtn2Dxf.h"

int ConvertShpToDxf(const char* pszShpPath, const char* pszDxfPath, const char* pszLabelField, float fFontSize) {
    ZEBDataConvectorShp2Dxf conv(pszShpPath, pszDxfPath, pszLabelField, fFontSize);
    return ZEBRunDataConvector(&conv);
}

int ConvertShpToDxf_MergeLabel(const char* pszShpPath, const char* pszDxfPath, const char** papszLabelFields,
                               int nLabelFields, float fFontSize) {
    std::unique_ptr<ZEBDataConvector> conv(
        new ZEBDataConvectorShp2Dxf(pszShpPath, pszDxfPath, papszLabelFields, nLabelFields, fFontSize));
    return ZEBRunDataConvector(conv.get());
}

int ConvertVtnToDxf(const char* pszVtnPath, const char* pszDxfPath, const char* pszLabelField, float fFontSize) {
    ZEBDataConvectorVtn2Dxf conv(pszVtnPath, pszDxfPath, pszLabelField, fFontSize);
    return ZEBRunDataConvector(&conv);
}

int ConvertVtnToDxf_MergeLabel(const char* pszVtnPath, const char* pszDxfPath, const char** papszLabelFields,
                               int nLabelFields, float fFontSize) {
    ZEBDataConvectorVtn2Dxf conv(pszVtnPath, pszDxfPath, papszLabelFields, nLabelFields, fFontSize);
    return ZEBRunDataConvector(&conv);
}

void* ConvertShpListToDxf_Begin(const char* pszDxfPath) {
    if (pszDxfPath == nullptr) return nullptr;
    return new (std::nothrow) ZEBDataConvectorShpList2Dxf(pszDxfPath);
}

int ConvertShpListToDxf_AddShp(void* hHandle, const char* pszShpPath, const char* pszLayerName,
                               const char** papszLabelFields, int nLabelFields, float fFontSize) {
    if (hHandle == nullptr) return 0;
    auto* conv = static_cast<ZEBDataConvectorShpList2Dxf*>(hHandle);
    try {
        return conv->AddShp(pszShpPath, pszLayerName, papszLabelFields, nLabelFields, fFontSize) ? 1 : 0;
    } catch (...) {
        return 0;  // the entry was not added; the list stays as it was
    }
}

int ConvertShpListToDxf_Run(void* hHandle) {
    if (hHandle == nullptr) return 0;
    // The run path joins its worker before returning, so the converter can go right after.
    std::unique_ptr<ZEBDataConvectorShpList2Dxf> conv(static_cast<ZEBDataConvectorShpList2Dxf*>(hHandle));
    return ZEBRunDataConvector(conv.get());
}
