// The progress dialog of the conversions: a modal wait on the caller's thread that polls a
// running job every 300 ms and drives a display (a one-line text bar on a terminal's standard
// error by default; a host may install its own).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace pl {

// What the dialog shows. begin(total) once, update(count) on every tick, end() once.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void begin(int total) = 0;
    virtual void update(int count) = 0;
    virtual void end() = 0;
};

// A one-line bar on standard error, redrawn in place; silent unless stderr is a terminal.
std::shared_ptr<ProgressDisplay> make_terminal_progress_display();

}  // namespace pl

class CProcessDlg {
public:
    static constexpr int kTimerId = 1;
    static constexpr unsigned kTimerPeriodMs = 300;
    static constexpr int kIdOk = 1;

    // The parent is accepted for the host's sake and not used.
    explicit CProcessDlg(void* parent = nullptr);
    CProcessDlg(const CProcessDlg&) = delete;
    CProcessDlg& operator=(const CProcessDlg&) = delete;

    // What to watch: the current count, the count that means done, and whether the job has
    // ended (which closes the dialog even when the count never reached the total). Set
    // before DoModal; the callables are called on the caller's thread only.
    void SetSource(std::function<int()> count, std::function<int()> total,
                   std::function<bool()> finished = {});

    // Cuts the current 300 ms wait short; safe from any thread (the job calls it when it ends).
    void Wake();

    // Shows the dialog: begin(total), then one tick per period until it closes. Returns kIdOk.
    int DoModal();

    // Installs the display every later dialog uses; null restores the terminal bar.
    static void SetDisplay(std::shared_ptr<pl::ProgressDisplay> display);

private:
    bool OnTimer(int timerId);  // true when the dialog closes

    std::function<int()> m_count;
    std::function<int()> m_total;
    std::function<bool()> m_finished;
    std::shared_ptr<pl::ProgressDisplay> m_display;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    bool m_woken = false;
};
