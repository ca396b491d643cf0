/*
 * Runs a blocking poll loop on the calling thread that reads a job's counters through callables
 * and passes them to a display. DoModal picks the display, then alternates between a timed wait
 * and OnTimer, which draws the count and decides whether to stop. Wake, called from another
 * thread, only shortens the wait; the decision to close stays with the callables. The installed
 * display is shared by the whole process and guarded by its own mutex.
 */
#include "platform/ProcessDlg.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace pl {
namespace {

class TerminalProgressDisplay : public ProgressDisplay {
public:
    void begin(int total) override {
        m_total = total;
        m_on = ::isatty(2) == 1;
        m_drawn = false;
    }
    void update(int count) override {
        if (!m_on) return;
        constexpr int kWidth = 40;
        int filled = 0;
        if (m_total > 0) {
            // Clamping keeps the bar within its width, and long long keeps the product from
            // overflowing. A count of 30 out of 120 gives 30 * 40 / 120 = 10 marks and 30 dots.
            const long long c = count < 0 ? 0 : (count > m_total ? m_total : count);
            filled = static_cast<int>(c * kWidth / m_total);
        }
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        // The carriage return redraws over the same line. The number shown is the unclamped count.
        std::fprintf(stderr, "\r[%s] %d/%d", bar.c_str(), count, m_total);
        std::fflush(stderr);
        m_drawn = true;
    }
    void end() override {
        // The line break is written only if a bar was drawn, so redirected output stays empty.
        if (m_on && m_drawn) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        m_drawn = false;
    }

private:
    int m_total = 0;
    bool m_on = false;
    bool m_drawn = false;
};

std::mutex g_displayMutex;
std::shared_ptr<ProgressDisplay> g_display;

}  // namespace

std::shared_ptr<ProgressDisplay> make_terminal_progress_display() {
    return std::make_shared<TerminalProgressDisplay>();
}

}  // namespace pl

CProcessDlg::CProcessDlg(void*) {}

void CProcessDlg::SetSource(std::function<int()> count, std::function<int()> total,
                            std::function<bool()> finished) {
    m_count = std::move(count);
    m_total = std::move(total);
    m_finished = std::move(finished);
}

void CProcessDlg::Wake() {
    {
        // The flag is set under the mutex so that a wake arriving just before the wait is not
        // lost.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_woken = true;
    }
    m_wakeCv.notify_all();
}

void CProcessDlg::SetDisplay(std::shared_ptr<pl::ProgressDisplay> display) {
    std::lock_guard<std::mutex> lock(pl::g_displayMutex);
    pl::g_display = std::move(display);
}

bool CProcessDlg::OnTimer(int timerId) {
    if (timerId != kTimerId) return false;
    // The total is read anew on every tick, so it may change while the job runs. Without a count
    // callable the first tick closes the dialog.
    const int count = m_count ? m_count() : 0;
    const int total = m_total ? m_total() : 0;
    // A job that has ended closes the dialog even when its count stopped short.
    const bool close = count == total || (m_finished && m_finished()) || !m_count;
    // Drawn even on the closing tick, so the final count is shown.
    m_display->update(count);
    return close;
}

int CProcessDlg::DoModal() {
    {
        std::lock_guard<std::mutex> lock(pl::g_displayMutex);
        // The dialog holds its own reference, so a SetDisplay during the run affects only later
        // dialogs.
        m_display = pl::g_display ? pl::g_display : pl::make_terminal_progress_display();
    }
    m_display->begin(m_total ? m_total() : 0);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            // The predicate ignores spurious wakeups and returns at once if Wake has already been
            // called.
            m_wakeCv.wait_for(lock, std::chrono::milliseconds(kTimerPeriodMs), [this] { return m_woken; });
            m_woken = false;
        }
        // Runs after the wake mutex is released, so a callable may itself call Wake without
        // deadlock.
        if (OnTimer(kTimerId)) break;
    }
    m_display->end();
    m_display.reset();
    return kIdOk;
}
