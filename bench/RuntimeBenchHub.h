#pragma once
// A runtime for the benchmarks that attach workers: the tests' hub harness over a folder of
// the benchmark's own (composed without its start-up, over the real event store, registry
// and bus), with the fleet's intake subscribed to the bus.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "TaskWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>

namespace quillmar::bench {

// A runtime over file stores in `dir`, its intake subscribed to the bus.
struct RuntimeBenchHub {
    explicit RuntimeBenchHub(const QTemporaryDir& dir)
        : harness(dir.path(), SystemClock::shared()), runtime(harness.compose()), store(openStores())
    {
        intake.emplace(runtime::runEventIntake(*bus, QPointer<runtime::FleetService>(&runtime->fleet())));
    }

    // Stops the runtime, ends the intake's stream and waits for it.
    void end()
    {
        (void)quillmar::tests::runTask(runtime->startup().shutDown());
        bus.reset();
        quillmar::tests::runTask(std::move(*intake));
        intake.reset();
    }

    // The workers whose finished task the registry has folded.
    [[nodiscard]] int finishedWorkers() const
    {
        int finished = 0;
        for (const WorkerTask& task : registry->tasks())
            finished += task.finishedAt ? 1 : 0;
        return finished;
    }

    runtime::tests::HubHarness harness;
    UserDefaults& defaults = *harness.defaults;
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    eventstore::EventStore& store;
    std::shared_ptr<registry::WorkerRegistry>& registry = harness.registry;
    std::shared_ptr<registry::EventBus>& bus = harness.bus;
    std::optional<QCoro::Task<void>> intake;

private:
    // The event store, registry and bus, without a session manager.
    eventstore::EventStore& openStores()
    {
        harness.openStores(runtime->stores(), {.sessions = false});
        return *harness.store;
    }
};

// Runs the event loop until `done` or `limit`; whether it held. `done` is asked every
// millisecond from a timer: asked between every two events (the loop spinning on
// `processEvents`, which never waits when given a time), it took the measured work's own cores.
template <typename Done>
bool runUntil(Done done, std::chrono::seconds limit)
{
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline)
            loop.quit();
    });
    check.start(std::chrono::milliseconds(1));
    loop.exec();
    return done();
}

} // namespace quillmar::bench
