// The scripted stub on a manual clock: beats arrive when the clock reaches them.

#include "adapters/Framework/StubRuntimeAdapter.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {
namespace QUILLMAR_UNITY_ID {

// Collects the stream's events as they come, on the test's event loop.
struct Reader {
    // Grows only while the event loop runs, so a test sees new entries only after a wait such as
    // `waitUntil` or `runWithin` has let the coroutine resume.
    QList<WorkerEvent> events;
    // Set once `next()` has given none, which tells a finished stream from one that is merely
    // quiet between beats.
    bool ended = false;

    // The coroutine writes through `this` each time it resumes, so the Reader must stay where it
    // is until the stream has ended.
    QCoro::Task<> read(std::shared_ptr<WorkerEventStream> stream)
    {
        while (std::optional<WorkerEvent> event = co_await stream->next())
            events.append(*event);
        ended = true;
    }
};

WorkerEventKind progress(const char* label) { return WorkerEventKind{WorkerEventKind::Progress{.label = QString::fromLatin1(label)}}; }

Worker worker()
{
    Worker w;
    w.id = WorkerID::random();
    return w;
}

// Runs the same empty script twice; only `holdOpen` differs, so the flag alone decides whether the
// stream ends by itself or waits for `stop()`.
TEST(StubRuntimeAdapter, AnEmptyScriptEndsAtOnceUnlessHeldOpen)
{
    ManualClock clock;
    for (const bool holdOpen : {false, true}) {
        SCOPED_TRACE(holdOpen);
        StubRuntimeAdapter stub(clock, QStringLiteral("Stub"), AgentProvider::localLLM, {}, {}, holdOpen);
        Reader reader;
        auto reading = reader.read(stub.events());
        runWithin(stub.start(worker(), QString()));
        // The result is dropped on purpose: with `holdOpen` true the wait is expected to run its
        // full 200 ms, and the next line judges both cases.
        waitUntil([&] { return reader.ended; }, 200);
        EXPECT_EQ(reader.ended, !holdOpen);
        // In the first round the stream has already ended, so this also covers stopping a stub
        // that has nothing left to do.
        runWithin(stub.stop());
        EXPECT_TRUE(waitUntil([&] { return reader.ended; }));
        EXPECT_TRUE(reader.events.isEmpty());
    }
}

TEST(StubRuntimeAdapter, BeatsArriveInOrderAtTheirClockTimes)
{
    ManualClock clock;
    const Date begin = clock.now();
    // The beat times count milliseconds from the start: the first is due at once, the second when
    // the clock has moved by 1000.
    StubRuntimeAdapter stub(clock, QStringLiteral("Stub"), AgentProvider::localLLM, {},
                            {{0, progress("first")}, {1000, progress("second")}}, false);
    Reader reader;
    auto reading = reader.read(stub.events());
    const Worker w = worker();
    runWithin(stub.start(w, QString()));

    ASSERT_TRUE(waitUntil([&] { return reader.events.size() == 1; }));
    EXPECT_EQ(reader.events[0].kind, progress("first"));
    EXPECT_EQ(reader.events[0].timestamp, begin);
    EXPECT_EQ(reader.events[0].workerID, w.id);
    EXPECT_FALSE(reader.events[0].taskID.has_value());

    // Real time does not move it; the clock does.
    clock.advance(std::chrono::milliseconds(999));
    // A condition that is never true keeps the event loop turning for 100 ms of real time, so a
    // beat sent too early would be collected before the count is checked.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(reader.events.size(), 1);
    // 999 + 1 = 1000 reaches the second beat exactly. Nothing holds this stub open, so the stream
    // ends after it without a `stop()`.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return reader.ended; }));
    ASSERT_EQ(reader.events.size(), 2);
    EXPECT_EQ(reader.events[1].kind, progress("second"));
    EXPECT_EQ(reader.events[1].timestamp, Date::fromUnixSeconds(begin.unixSeconds() + 1.0));
}

TEST(StubRuntimeAdapter, DescribesItselfAndIgnoresWhatItIsSent)
{
    ManualClock clock;
    StubRuntimeAdapter stub(clock, QStringLiteral("Demo"), AgentProvider::codexCLI, {RuntimeCapability::streaming},
                            {{0, progress("only")}}, true);
    const RuntimeManifest manifest = stub.manifest();
    EXPECT_EQ(manifest.id, QStringLiteral("dev.quillmar.stub"));
    EXPECT_EQ(manifest.name, QStringLiteral("Demo"));
    EXPECT_EQ(manifest.provider, AgentProvider::codexCLI);
    EXPECT_EQ(manifest.vendor, QStringLiteral("Quillmar"));
    EXPECT_EQ(manifest.category, QStringLiteral("demo"));
    EXPECT_EQ(manifest.capabilities, QSet{RuntimeCapability::streaming});
    EXPECT_EQ(manifest.supportedProtocols,
              (QList{RuntimeProtocolDescriptor{QStringLiteral("stub-script"), QStringLiteral("1"), std::nullopt}}));
    EXPECT_FALSE(manifest.homepage.has_value());
    // The provider given to the constructor shows up in the manifest only; `provider()` answers
    // `localLLM` even for this stub made with `codexCLI`.
    EXPECT_EQ(stub.provider(), AgentProvider::localLLM);
    EXPECT_EQ(runWithin(stub.health()), RuntimeHealth::idle);
    const std::optional<DiscoveredAgent> found = runWithin(StubRuntimeAdapter::discover());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->provider, AgentProvider::localLLM);
    EXPECT_EQ(found->executablePath, QStringLiteral("/dev/null"));
    EXPECT_EQ(found->version, QStringLiteral("stub"));

    Reader reader;
    auto reading = reader.read(stub.events());
    runWithin(stub.start(worker(), QString()));
    ASSERT_TRUE(waitUntil([&] { return reader.events.size() == 1; }));
    // The pause names a random worker, not the started one. None of these three calls may add an
    // event or end the stream, which the quiet 100 ms below gives time to show.
    runWithin(stub.handle(WorkerCommand::pause(WorkerID::random())));
    runWithin(stub.send(QStringLiteral("hello")));
    runWithin(stub.resolveApproval(ApprovalDecision{}));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(reader.events.size(), 1);
    // The only beat has been delivered, yet the stream stays open because the last constructor
    // argument is true; `stop()` is what ends it.
    EXPECT_FALSE(reader.ended);
    runWithin(stub.stop());
    EXPECT_TRUE(waitUntil([&] { return reader.ended; }));
    EXPECT_EQ(reader.events.size(), 1);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
