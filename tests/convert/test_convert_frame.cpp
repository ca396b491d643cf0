/*
 * Checks how converters are run and how their progress is counted and shown. ZEBRunDataConvector
 * works on the caller's thread until ConvertOpenProcess switches it to a worker with a progress
 * dialog, and ConvertCloseProcess switches it back. Scripted converters fix the counts, result and
 * timing of a run, while a recording display keeps what the dialog shows. The switch and the
 * display are shared by the whole process, so the fixture resets both around each of its tests.
 * The Progress tests call the callbacks directly and check how fractions become counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cpl_error.h>

#include "convert/QuendelConvertDll.h"
#include "convert/ZEBDataConvector.h"
#include "platform/ProcessDlg.h"

namespace {

// A converter that follows a script: the counts it stores, the result it returns, and a pause
// between reaching its last count and leaving Run (the window in which an unjoined worker
// would still be inside the converter).
class ScriptedConvector : public ZEBDataConvector {
public:
    ScriptedConvector(int total, std::vector<int> counts, bool result, int exitDelayMs = 0)
        : m_total(total), m_counts(std::move(counts)), m_result(result), m_exitDelayMs(exitDelayMs) {}

    bool Run(GDALProgressFunc, void*) override {
        // A plain field is enough here: the tests read it after ZEBRunDataConvector has returned,
        // when a worker has already been joined.
        runThread = std::this_thread::get_id();
        SetProgress(0);
        for (int c : m_counts) {
            // The pause gives a polling dialog a chance to see intermediate counts. Which of them
            // it catches depends on timing, so the tests check only the last one shown.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SetProgress(c);
        }
        if (m_exitDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_exitDelayMs));
        // Set as the last step before the return, so a true value means that the converter's
        // members are no longer being used by Run.
        leftRun.store(true);
        return m_result;
    }
    int GetProgressMax() override { return m_total; }
    int GetProgress() override { return m_nProgress.load(); }

    std::thread::id runThread;
    std::atomic<bool> leftRun{false};

private:
    int m_total;
    std::vector<int> m_counts;
    bool m_result;
    int m_exitDelayMs;
};

// Keeps the calls of a dialog in order. Only the writers take the lock; the tests read the vectors
// once the dialog or the run has returned.
class RecordingDisplay : public pl::ProgressDisplay {
public:
    void begin(int total) override {
        std::lock_guard<std::mutex> lock(m);
        begins.push_back(total);
    }
    void update(int count) override {
        std::lock_guard<std::mutex> lock(m);
        updates.push_back(count);
    }
    void end() override {
        std::lock_guard<std::mutex> lock(m);
        ++ends;
    }
    std::mutex m;
    std::vector<int> begins, updates;
    int ends = 0;
};

class ConvertFrame : public testing::Test {
protected:
    void SetUp() override {
        display = std::make_shared<RecordingDisplay>();
        // Installed before any dialog is built, so that the tests see every begin, update and end
        // instead of the default bar.
        CProcessDlg::SetDisplay(display);
        ConvertCloseProcess();
    }
    void TearDown() override {
        ConvertCloseProcess();
        // Null brings back the default display, so the recorder of this test does not stay in
        // place for the next one.
        CProcessDlg::SetDisplay(nullptr);
    }
    std::shared_ptr<RecordingDisplay> display;
};

TEST_F(ConvertFrame, CallerThreadPathReturnsTheRunsResult) {
    // Both results are tried, so a wrapper that returned a constant would fail one of the two
    // rounds.
    for (bool result : {true, false}) {
        ScriptedConvector conv(100, {50, 100}, result);
        EXPECT_EQ(ZEBRunDataConvector(&conv), result ? 1 : 0);
        EXPECT_EQ(conv.runThread, std::this_thread::get_id());
    }
    EXPECT_TRUE(display->begins.empty()) << "no display on the caller's-thread path";
    EXPECT_EQ(ZEBRunDataConvector(nullptr), 0);
}

TEST_F(ConvertFrame, WorkerPathJoinsBeforeReturningAndReturnsTheRealResult) {
    // The switch stays on until it is closed, so this one call covers both rounds of the loop.
    ConvertOpenProcess();
    for (bool result : {true, false}) {
        SCOPED_TRACE(result);
        // Both rounds share one display; without the reset the second would find two begins and
        // two ends.
        display->begins.clear();
        display->updates.clear();
        display->ends = 0;
        // Reaches its total, then lingers in Run: the dialog may close first, the export may not.
        auto* conv = new ScriptedConvector(10, {2, 5, 10}, result, 400);
        // The total is reached after about 15 ms, but Run stays busy for 400 ms more. A return at
        // the moment the dialog closes would find leftRun still false, and the delete below would
        // free an object in use.
        EXPECT_EQ(ZEBRunDataConvector(conv), result ? 1 : 0);
        EXPECT_TRUE(conv->leftRun.load()) << "the worker has been joined";
        EXPECT_NE(conv->runThread, std::this_thread::get_id());
        delete conv;  // as the exports that release their converter do, right after the return
        ASSERT_EQ(display->begins, std::vector<int>{10});
        EXPECT_EQ(display->ends, 1);
        ASSERT_FALSE(display->updates.empty());
        EXPECT_EQ(display->updates.back(), 10);
    }
}

TEST_F(ConvertFrame, AConverterThatStopsShortStillEndsTheWait) {
    ConvertOpenProcess();
    // The last count is 30 of 100, so a dialog that waited for the total alone would never close.
    // The end of the job has to close it, and the final count must still be shown.
    ScriptedConvector conv(100, {10, 30}, true);
    EXPECT_EQ(ZEBRunDataConvector(&conv), 1);
    EXPECT_TRUE(conv.leftRun.load());
    EXPECT_EQ(display->ends, 1);
    ASSERT_FALSE(display->updates.empty());
    EXPECT_EQ(display->updates.back(), 30);
}

// A converter that stores a count short of its total and then throws.
class ThrowingConvector : public ZEBDataConvector {
public:
    explicit ThrowingConvector(bool standard) : m_standard(standard) {}
    bool Run(GDALProgressFunc, void*) override {
        SetProgress(3);
        if (m_standard) throw std::runtime_error("scripted failure");
        // An int is not a std::exception, so only a catch-all handler can stop it; this gives the
        // "unknown error" case.
        throw 42;
    }
    // Run stores 3 before it throws, so a final count of 7 can only come from the code around it.
    int GetProgressMax() override { return 7; }
    int GetProgress() override { return m_nProgress.load(); }

private:
    bool m_standard;
};

// The handler may be called on the worker thread, hence the lock around the list.
std::mutex g_errorsLock;
std::vector<std::string> g_errors;
void CPL_STDCALL RecordErrors(CPLErr level, CPLErrorNum, const char* message) {
    std::lock_guard<std::mutex> lock(g_errorsLock);
    // Warnings and debug messages rank below CE_Failure and are dropped, so the size of the list
    // counts failures only.
    if (level >= CE_Failure) g_errors.push_back(message ? message : "");
}

// An exception inside a converter is a failed conversion on both paths: it neither reaches the
// caller nor ends the process on the worker, and the count ends at the total.
TEST_F(ConvertFrame, AConverterThatThrowsFailsWithTheCountAtItsTotal) {
    for (bool worker : {false, true}) {
        for (bool standard : {true, false}) {
            SCOPED_TRACE(testing::Message() << "worker " << worker << ", std::exception " << standard);
            // The mode is set in both directions, because it outlives a round and would otherwise
            // carry over to the next.
            if (worker) ConvertOpenProcess();
            else ConvertCloseProcess();
            display->ends = 0;
            ThrowingConvector conv(standard);
            g_errors.clear();
            // Process-wide, as a host installs it: the worker's report reaches it too.
            CPLErrorHandler previous = CPLSetErrorHandler(RecordErrors);
            // Neither 0 nor 1, so a call that left by an exception cannot pass for a reported
            // failure.
            int result = -1;
            EXPECT_NO_THROW(result = ZEBRunDataConvector(&conv));
            // Put back before the checks: the ASSERT below leaves the test at once on failure and
            // would keep the recording handler installed.
            CPLSetErrorHandler(previous);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(conv.GetProgress(), 7);
            ASSERT_EQ(g_errors.size(), 1u) << "the reason is reported once";
            EXPECT_NE(g_errors[0].find(standard ? "scripted failure" : "unknown error"), std::string::npos);
            EXPECT_EQ(display->ends, worker ? 1 : 0);
        }
    }
}

// Makes every later thread start in this process fail, as when the system is out of threads.
bool forbid_new_threads() {
    // The first instruction loads the system call number. A match on clone3 skips two instructions
    // and a match on clone skips one, and both land on the last, which fails the call with EAGAIN.
    // Anything else falls through to the allow.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    // The length is counted in instructions, five here, not in bytes.
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
    // process. Once installed, the filter cannot be taken off again.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST_F(ConvertFrame, WithoutAWorkerThreadTheConversionStillRunsOnTheCallersThread) {
    // Runs in the child process of the EXPECT_EXIT below, so the permanent filter does not reach
    // the other tests.
    auto attempt = [] {
        // Code 3 tells a filter that could not be installed from a failed conversion, which ends
        // with 1.
        if (!forbid_new_threads()) std::_Exit(3);
        ConvertOpenProcess();
        ScriptedConvector conv(10, {4, 10}, true);
        const int r = ZEBRunDataConvector(&conv);
        const bool here = conv.runThread == std::this_thread::get_id();
        // Leaves with the verdict as exit code: 0 needs a result of 1, a run on this very thread
        // and a Run that was completed.
        std::_Exit(r == 1 && here && conv.leftRun.load() ? 0 : 1);
    };
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
}

TEST_F(ConvertFrame, OpenThenCloseReturnsToTheCallersThread) {
    EXPECT_EQ(g_useProcessDlg.load(), 0);
    ConvertOpenProcess();
    EXPECT_EQ(g_useProcessDlg.load(), 1);
    ConvertCloseProcess();
    EXPECT_EQ(g_useProcessDlg.load(), 0);
    // A result of false with a count at its total: the return value has to follow Run, not the
    // count.
    ScriptedConvector conv(1, {1}, false);
    EXPECT_EQ(ZEBRunDataConvector(&conv), 0);
    EXPECT_EQ(conv.runThread, std::this_thread::get_id());
    EXPECT_TRUE(display->begins.empty());
}

TEST_F(ConvertFrame, DialogClosesOnTheTickThatFindsTheTotalAndStillShowsTheCount) {
    CProcessDlg dlg(nullptr);
    int count = 7;
    // The count equals the total from the start, so the first tick already ends the dialog.
    // Exactly one update of 7 shows that the count is displayed before closing.
    dlg.SetSource([&] { return count; }, [] { return 7; });
    EXPECT_EQ(dlg.DoModal(), CProcessDlg::kIdOk);
    EXPECT_EQ(display->begins, std::vector<int>{7});
    EXPECT_EQ(display->updates, std::vector<int>{7});
    EXPECT_EQ(display->ends, 1);

    // Beyond the total is not the total: only the job's end closes it then.
    CProcessDlg over(nullptr);
    // 120 of 100 must not close the dialog, so the end condition is equality with the total and
    // not "at least".
    count = 120;
    std::atomic<bool> finished{false};
    over.SetSource([&] { return count; }, [] { return 100; }, [&] { return finished.load(); });
    std::thread job([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The flag is set before the wake-up; the other way round the dialog could wake, find the
        // job unfinished and go on waiting.
        finished.store(true);
        over.Wake();
    });
    over.DoModal();
    // The dialog may see the flag and return before the job has called Wake, so the job has to be
    // joined while the dialog still exists.
    job.join();
    EXPECT_EQ(display->updates.back(), 120);
    // The recorder is not cleared in between, so this is one end from each of the two dialogs.
    EXPECT_EQ(display->ends, 2);
}

TEST_F(ConvertFrame, TheDefaultBarStaysSilentWhenStderrIsNoTerminal) {
    CProcessDlg::SetDisplay(nullptr);
    char path[] = "/tmp/quendel_stderr_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Flushed before each switch of the descriptor, so buffered text goes to the target it was
    // written for.
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, which also catches output that bypasses the stdio stream.
    // The saved duplicate is needed to restore it.
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    CProcessDlg dlg(nullptr);
    dlg.SetSource([] { return 3; }, [] { return 3; });
    dlg.DoModal();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    std::remove(path);
    // The dialog has run to its end, so an empty file means that nothing was drawn at all.
    EXPECT_EQ(st.st_size, 0);
}

// --- progress callbacks ---

class CountOnly : public ZEBDataConvector {
public:
    bool Run(GDALProgressFunc, void*) override { return true; }
    int GetProgressMax() override { return 100; }
    int GetProgress() override { return m_nProgress.load(); }
};

TEST(Progress, MainProgressScalesByHundredTruncatingAndUnclamped) {
    // Truncation goes toward zero: 0.999 gives 99.9 and so 99, while -0.015 gives -1.5 and so -1.
    const struct {
        double fraction;
        int count;
    } cases[] = {{0.999, 99}, {1.0, 100}, {1.2, 120}, {0.0, 0}, {0.505, 50}, {-0.015, -1},
                 // Beyond int the count stops at its limits; NaN leaves it as it was (5).
                 {1e300, INT_MAX}, {-1e300, INT_MIN}, {HUGE_VAL, INT_MAX}, {std::nan(""), 5}};
    for (const auto& c : cases) {
        CountOnly conv;
        // A start value that no other case yields, so an untouched count can be told from one that
        // was set to 0.
        conv.SetProgress(5);
        EXPECT_EQ(MainProgress(c.fraction, "ignored", &conv), 0);
        EXPECT_EQ(conv.GetProgress(), c.count) << c.fraction;
    }
}

struct Call {
    int who;
    double value;
    std::string message;
};
std::vector<Call> g_calls;
int Record(double v, const char* msg, void* arg) {
    // The argument is a small number dressed as a pointer. It is never dereferenced and only tells
    // the two callbacks apart.
    g_calls.push_back({static_cast<int>(reinterpret_cast<intptr_t>(arg)), v, msg ? msg : "(null)"});
    return 1;  // ignored by SubProgress
}

TEST(Progress, SubProgressMapsIntoItsRangeAndCallsParentThenSecond) {
    // The value passed on is offset + span * x, here 0.1 + 0.29 * 0.5 = 0.245, and both callbacks
    // get the same one.
    const struct {
        bool parent, second;
        double offset, span, x, y;
    } cases[] = {
        {false, false, 0.1, 0.29, 0.5, 0.245},
        {false, true, 0.1, 0.29, 0.5, 0.245},
        {true, false, 0.0, 0.99, 1.0, 0.99},
        {true, true, 0.1, 0.29, 0.5, 0.245},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parent << c.second);
        g_calls.clear();
        SUB_PROGRESS_INFO info{c.parent ? Record : nullptr, reinterpret_cast<void*>(1),
                               c.second ? Record : nullptr, reinterpret_cast<void*>(2), c.offset, c.span};
        EXPECT_EQ(SubProgress(c.x, "step", &info), 0);
        std::vector<int> who;
        for (const auto& call : g_calls) {
            who.push_back(call.who);
            EXPECT_DOUBLE_EQ(call.value, c.y);
            // The text "step" is not passed on. The callbacks get an empty string rather than
            // null, which Record would have stored as "(null)".
            EXPECT_EQ(call.message, "");
        }
        std::vector<int> expected;
        // Built in calling order, so the comparison also checks that the parent is called before
        // the second callback.
        if (c.parent) expected.push_back(1);
        if (c.second) expected.push_back(2);
        EXPECT_EQ(who, expected);
    }
}

// An outer run gives an inner converter the range [0.1, 0.4]; the inner one gives its step
// 0.99 of its own range and passes the outer pair on as the second callback.
TEST(Progress, NestedRunsReachBothCounts) {
    // For x = 0.5 the inner value is 0.99 * 0.5 = 0.495, counted as 49. The outer one is 0.1 + 0.3
    // * 0.495 = 0.2485, counted as 24.
    const struct {
        double x;
        int inner, outer;
    } cases[] = {{0.0, 0, 10}, {0.5, 49, 24}, {1.0, 99, 39}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        CountOnly outer, inner;
        SUB_PROGRESS_INFO outerRange{MainProgress, &outer, nullptr, nullptr, 0.1, 0.3};
        // The outer range is itself the argument of the second callback, so it has to outlive each
        // call made through the inner one.
        SUB_PROGRESS_INFO innerRange{MainProgress, &inner, SubProgress, &outerRange, 0.0, 0.99};
        SubProgress(c.x, "", &innerRange);
        EXPECT_EQ(inner.GetProgress(), c.inner);
        EXPECT_EQ(outer.GetProgress(), c.outer);
    }
}

class FlushingConvector : public ZEBDataConvectorFlushRange {
public:
    explicit FlushingConvector(int n) : m_n(n) {
        m_nFlushOffset = n;
        m_nFlushSpan = n;
    }
    bool Run(GDALProgressFunc, void*) override { return true; }
    // With n = 5 the flush runs from 5 to 10 while the total is 11, so a finished flush does not
    // yet look like a finished conversion.
    int GetProgressMax() override { return 2 * m_n + 1; }
    int GetProgress() override { return m_nProgress.load(); }
    // The callback gets a bare void*, and the cast back must name the type the pointer had before.
    // The conversion to the base is therefore done here, while the compiler still knows the class.
    void* progress_arg() { return static_cast<ZEBDataConvectorFlushRange*>(this); }

private:
    int m_n;
};

TEST(Progress, FlushProgressRunsFromOffsetOverSpan) {
    // 5 + 5 * 0.5 = 7.5 is cut to 7, and 5 + 5 * 0.99 = 9.95 to 9. No count is stored beforehand,
    // so the NaN case shows only that the count then reads 0.
    const struct {
        double x;
        int count;
    } cases[] = {{0.0, 5}, {0.5, 7}, {0.99, 9}, {1.0, 10}, {1e300, INT_MAX}, {-HUGE_VAL, INT_MIN}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        FlushingConvector conv(5);
        EXPECT_EQ(Shp2DxfFlushTempFileProgress(c.x, "", conv.progress_arg()), 0);
        EXPECT_EQ(conv.GetProgress(), c.count) << c.x;
    }
}

TEST(Progress, DeleteFileIfExistRemovesOnlyRegularFiles) {
    char dirTmpl[] = "/tmp/quendel_del_XXXXXX";
    ASSERT_NE(::mkdtemp(dirTmpl), nullptr);
    const std::string dir = dirTmpl;
    const std::string file = dir + "/a.shp", sub = dir + "/sub", link = dir + "/link";
    std::fclose(std::fopen(file.c_str(), "w"));
    ::mkdir(sub.c_str(), 0777);
    // The link points to a directory, so it has to be refused just as the directory itself is.
    ASSERT_EQ(::symlink(sub.c_str(), link.c_str()), 0);

    EXPECT_FALSE(ZEBDataConvector::DeleteFileIfExist((dir + "/missing.shp").c_str()));
    EXPECT_FALSE(ZEBDataConvector::DeleteFileIfExist(nullptr));
    EXPECT_FALSE(ZEBDataConvector::DeleteFileIfExist(sub.c_str()));
    EXPECT_FALSE(ZEBDataConvector::DeleteFileIfExist(link.c_str()));
    struct stat st {};
    EXPECT_EQ(::stat(sub.c_str(), &st), 0) << "a directory is never removed";
    EXPECT_TRUE(ZEBDataConvector::DeleteFileIfExist(file.c_str()));
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    // The file is gone by now, so a second attempt reports false: true means that something was
    // removed.
    EXPECT_FALSE(ZEBDataConvector::DeleteFileIfExist(file.c_str()));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
