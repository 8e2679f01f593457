// labels: tsan
#include "TalverinCloud/linux/PathMonitorGio.h"

#include "TalverinCloud/Connectivity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace talverin {
namespace {

// GIO decides what "available" is on this machine; the monitor must report it once, from its
// own thread, and never again after cancel().
TEST(PathMonitorGioTest, ReportsOnceAtStartAndNothingAfterCancel) {
    PathMonitorGio monitor("app.talverin.Talverin.connectivity");
    std::mutex lock;
    std::condition_variable reported;
    // The thread of each report, recorded whole before the test is woken, so that what the
    // test reads is never half written.
    std::vector<std::thread::id> reporters;
    monitor.start([&](bool) {
        std::lock_guard guard(lock);
        reporters.push_back(std::this_thread::get_id());
        reported.notify_all();
    });
    {
        std::unique_lock guard(lock);
        reported.wait(guard, [&] { return !reporters.empty(); });
    }
    monitor.cancel();
    // A signal that GIO delivers late, on whichever thread, finds nobody to tell.
    monitor.report(false);
    monitor.cancel();
    std::lock_guard guard(lock);
    ASSERT_EQ(reporters.size(), 1u);
    EXPECT_NE(reporters.front(), std::this_thread::get_id());
}

TEST(PathMonitorGioTest, CancelBeforeTheThreadRunsDoesNotHang) {
    for (int i = 0; i < 20; ++i) {
        Connectivity connectivity(
            std::make_unique<PathMonitorGio>("app.talverin.Talverin.connectivity"));
        connectivity.start();
    }
}

} // namespace
} // namespace talverin
