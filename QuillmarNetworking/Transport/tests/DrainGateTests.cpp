#include "QuillmarNetworking/Transport/DrainGate.h"

#include "protocol/Link/ProtocolError.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quillmar::transport {
namespace {

struct Gate {
    ManualClock clock;
    qint64 unsent = 0;
    std::shared_ptr<DrainGate> gate = std::make_shared<DrainGate>(
        clock, DrainGate::Settings{.highWater = 100, .stallLimit = std::chrono::seconds(30)},
        [this] { return unsent; }, [] {});
};

// A frame up to the high water passes once at most the high water is unsent; a larger one
// only once nothing is, however often the gate looks at the high water on the way down.
TEST(DrainGate, ALargeFrameWaitsUntilNothingIsUnsent)
{
    struct Case {
        const char* name;
        qint64 frameBytes;
        qint64 passesAt;
    };
    for (const Case& item : {Case{"small frame", 40, 100}, Case{"frame at the high water", 100, 100},
                             Case{"large frame", 101, 0}}) {
        SCOPED_TRACE(item.name);
        Gate rig;
        rig.unsent = 500;
        QCoro::Task<void> waiting = DrainGate::pass(rig.gate, item.frameBytes);
        EXPECT_FALSE(waiting.isReady());
        for (const qint64 left : {300, 100, 60, 1, 0}) {
            rig.unsent = left;
            rig.gate->progress();
            EXPECT_EQ(waiting.isReady(), left <= item.passesAt) << left;
        }
    }
}

TEST(DrainGate, AClosedGateFailsALargeFrameStillWaiting)
{
    Gate rig;
    rig.unsent = 50;
    QCoro::Task<void> waiting = DrainGate::pass(rig.gate, 1000);
    ASSERT_FALSE(waiting.isReady());
    rig.gate->close();
    ASSERT_TRUE(waiting.isReady());
    bool refused = false;
    QCoro::Task<void> checking = [](QCoro::Task<void>& task, bool& refused) -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (const link::ProtocolError&) {
            refused = true;
        }
    }(waiting, refused);
    EXPECT_TRUE(checking.isReady());
    EXPECT_TRUE(refused);
}

} // namespace
} // namespace quillmar::transport
