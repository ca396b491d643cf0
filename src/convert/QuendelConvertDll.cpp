#include "convert/QuendelConvertDll.h"

#include <exception>
#include <system_error>
#include <thread>

#include <cpl_error.h>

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
