/*
 * Exercises the event stream between producers and its single reader, from other threads and from
 * the reader's own. Producers call `emit` and someone calls `finish`; a coroutine awaits `next()`
 * until it gives none and returns the collected events, which the test then compares with what was
 * accepted. Where order matters, a progress label carries the producer and sequence number, so the
 * check needs nothing from the stream itself. `finish` is the dividing point throughout: what was
 * emitted before it is still delivered, and what comes after it is refused.
 */
#include "adapters/Framework/WorkerEventStream.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {

const WorkerID kWorker(QUuid(QStringLiteral("{11111111-2222-4333-8444-555555555555}")));
const Date kNow = Date::fromUnixSeconds(1'700'000'000.0);

// Reads the stream to its end.
QCoro::Task<std::vector<WorkerEvent>> drain(std::shared_ptr<WorkerEventStream> stream)
{
    std::vector<WorkerEvent> events;
    while (auto event = co_await stream->next())
        events.push_back(std::move(*event));
    co_return events;
}

// Producer and sequence number, kept in a progress event's label.
std::pair<int, int> origin(const WorkerEvent& event)
{
    // Works only for progress events labelled "producer:sequence", since neither the kind nor the
    // label is checked first; "2:17" gives {2, 17}.
    const QStringList parts = event.kind.as<WorkerEventKind::Progress>()->label->split(QLatin1Char(':'));
    return {parts.at(0).toInt(), parts.at(1).toInt()};
}

TEST(WorkerEventStream, ManyProducersOneReaderEveryEventInEachProducersOrder)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 10000;
    auto stream = std::make_shared<WorkerEventStream>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([stream, p] {
            for (int i = 0; i < kEach; ++i)
                stream->emit(kWorker, std::nullopt,
                             WorkerEventKind::progress(0, QStringLiteral("%1:%2").arg(p).arg(i)), kNow);
        });
    }
    // The joins come first because an emit after `finish` is refused and would leave the total
    // short. They run on a thread of their own so that the test's thread can read while the
    // producers are still writing.
    std::thread finisher([&] {
        for (auto& producer : producers)
            producer.join();
        stream->finish();
    });
    const auto events = runWithin(drain(stream), std::chrono::seconds(60));
    // The finisher uses `producers` by reference, so it has to be done before the vector goes out
    // of scope.
    finisher.join();

    ASSERT_EQ(events.size(), size_t(kProducers * kEach));
    // The sequence number expected next from each producer. Events of different producers may
    // interleave freely: 0:0, 1:0, 0:1 passes, while 0:1 before 0:0 fails.
    std::vector<int> next(kProducers, 0);
    for (const auto& event : events) {
        const auto [producer, sequence] = origin(event);
        ASSERT_EQ(sequence, next[producer]) << "producer " << producer;
        ++next[producer];
        EXPECT_EQ(event.workerID, kWorker);
        // The ordinal of an emitted event is still 0 when the reader gets it; order is carried by
        // the queue alone.
        EXPECT_EQ(event.ordinal, 0u);
    }
}

TEST(WorkerEventStream, FinishMidProductionKeepsWhatCameBeforeAndDropsTheRest)
{
    auto stream = std::make_shared<WorkerEventStream>();
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::thread producer([&] {
        for (int i = 0; i < 20000; ++i) {
            if (stream->emit(kWorker, std::nullopt, WorkerEventKind::progress(0, QStringLiteral("0:%1").arg(i)), kNow))
                ++accepted;
            else
                ++refused;
        }
    });
    // Where the finish lands among the 20000 emits varies from run to run, so the checks below
    // compare counts with each other and not with a fixed number.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stream->finish();
    // A second finish must change nothing.
    stream->finish();
    // After the join both counters are final. If 1200 emits were accepted, 18800 were refused and
    // the reader must get exactly 1200 events.
    producer.join();

    const auto events = runWithin(drain(stream));
    EXPECT_EQ(int(events.size()), accepted.load());
    EXPECT_EQ(accepted + refused, 20000);
    // Labels equal to their index show that the kept events are an unbroken run from 0: nothing is
    // lost before the finish and nothing slips in after a refusal.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(origin(events[i]).second, int(i));
    // The finish may have come before the first emit; a default event then serves, as only the
    // refusal matters.
    EXPECT_FALSE(stream->yield(events.empty() ? WorkerEvent{} : events.front()));
    EXPECT_EQ(runWithin(drain(stream)).size(), 0u);
}

TEST(WorkerEventStream, EventsBeforeTheFirstReadWaitAndNoWorkerMeansNoEvent)
{
    auto stream = std::make_shared<WorkerEventStream>();
    const TaskID task = TaskID::random();
    // A task alone does not make an event: without a worker, `emit` returns false and nothing is
    // queued, hence two events below and not three.
    EXPECT_FALSE(stream->emit(std::nullopt, task, WorkerEventKind::idle(), kNow));
    EXPECT_TRUE(stream->emit(kWorker, task, WorkerEventKind::startedTask(QStringLiteral("one")), kNow));
    EXPECT_TRUE(stream->emit(kWorker, std::nullopt, WorkerEventKind::idle(), kNow));
    stream->finish();

    const auto events = runWithin(drain(stream));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, WorkerEventKind::startedTask(QStringLiteral("one")));
    EXPECT_EQ(events[0].taskID, task);
    EXPECT_EQ(events[0].timestamp, kNow);
    EXPECT_EQ(events[1].kind, WorkerEventKind::idle());
    EXPECT_NE(events[0].id, events[1].id);
}

TEST(WorkerEventStream, AWaitingReaderWakesForALaterEventAndForTheFinish)
{
    auto stream = std::make_shared<WorkerEventStream>();
    std::thread producer([stream] {
        // The pauses give the reader time to suspend on an empty stream, once before the event and
        // once before the finish, so that each has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stream->emit(kWorker, std::nullopt, WorkerEventKind::paused(), kNow);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stream->finish();
    });
    const auto events = runWithin(drain(stream));
    producer.join();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WorkerEventKind::paused());
}


// Reads the stream to its end, handing each event on before reading the next, as the
// runtime's event pump does.
QCoro::Task<std::vector<WorkerEvent>> drainSlowly(std::shared_ptr<WorkerEventStream> stream)
{
    std::vector<WorkerEvent> events;
    while (auto event = co_await stream->next()) {
        events.push_back(std::move(*event));
        // Even a zero sleep goes back to the event loop, so emits can arrive while the reader is
        // between two calls of `next()` and not waiting in one.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return events;
}

TEST(WorkerEventStream, AReaderWokenByProducersOnItsOwnThread)
{
    for (const bool slowly : {false, true}) {
        auto stream = std::make_shared<WorkerEventStream>();
        // A QCoro task runs at once up to its first suspension, so the reader is already waiting
        // when the first emit comes.
        QCoro::Task<std::vector<WorkerEvent>> reading = slowly ? drainSlowly(stream) : drain(stream);
        for (int i = 0; i < 300; ++i) {
            stream->emit(kWorker, std::nullopt, WorkerEventKind::paused(), kNow);
            // Lets the reader run only on every third round, so some emits find it waiting and
            // others pile up behind an earlier one.
            if (i % 3 == 0)
                QCoreApplication::processEvents();
            if (i % 7 == 0)
                QTimer::singleShot(0, [stream] { stream->emit(kWorker, std::nullopt, WorkerEventKind::paused(), kNow); });
        }
        // The delay lets the zero-delay emits queued above go first; one arriving after the finish
        // would be refused. They come from i = 0, 7, ..., 294, which makes 43 on top of the 300
        // direct ones.
        QTimer::singleShot(5, [stream] { stream->finish(); });
        const auto events = runWithin(std::move(reading));
        EXPECT_EQ(events.size(), 300u + 43u) << slowly;
    }
}

} // namespace
