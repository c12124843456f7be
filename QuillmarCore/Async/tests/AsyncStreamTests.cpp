/*
 * Pins down what the two ends of a stream see of each other: values buffer without a limit, a
 * failure follows the values written before it, and losing either end shows up at the other.
 * Coroutine readers turn what a consumer meets into a list of strings whose last entry tells how
 * the stream ended, so a test compares one list. A paced producer started through `produce` writes
 * one value per turn of the event loop while `QCoro::waitFor` runs that loop. The tests that make
 * the pair themselves write first and read afterwards, so they need no producer.
 */
#include "QuillmarCore/Async/Stream.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QStringList>

#include <chrono>

using namespace quillmar::async;
using namespace std::chrono_literals;

namespace {

class Failure : public std::runtime_error {
public:
    Failure() : std::runtime_error("broken") {}
};

// Everything the consumer saw: the values, then "end", "failed: …" or "cancelled".
struct Reading {
    QStringList seen;
};

QCoro::Task<Reading> readAll(Stream<QString> stream, int cancelAfter = -1)
{
    Reading reading;
    try {
        while (true) {
            // Cancels just before the next read: with 2, the values "0" and "1" are already in the
            // list and the third read meets the cancellation. The default of -1 never equals a
            // size, so the stream is read until it ends.
            if (reading.seen.size() == cancelAfter)
                stream.cancel();
            auto value = co_await stream.next();
            if (!value) {
                reading.seen << QStringLiteral("end");
                break;
            }
            reading.seen << *value;
        }
    } catch (const AsyncError& error) {
        // An `AsyncError` with another code is taken as the writer having gone away without
        // finishing.
        reading.seen << (error.code() == AsyncErrorCode::cancelled ? QStringLiteral("cancelled") : QStringLiteral("abandoned"));
    } catch (const Failure&) {
        reading.seen << QStringLiteral("failed");
    }
    co_return reading;
}

// Writes `count` pieces, each after one turn of the event loop, then finishes or fails.
// Logs each piece it wrote and where it stopped.
QCoro::Task<> pacedProducer(StreamWriter<QString>& out, int count, bool fail, QStringList* log)
{
    for (int i = 0; i < count; ++i) {
        // Even a zero sleep goes through the event loop, so the consumer can read or cancel
        // between two pieces.
        co_await QCoro::sleepFor(0ms);
        // Checked after the sleep, so a cancellation that came during it stops this piece. The
        // logged index is the first one not written: 2 after "0" and "1".
        if (out.isCancelled()) {
            *log << QStringLiteral("stopped at %1").arg(i);
            co_return;
        }
        out.yield(QString::number(i));
        *log << QString::number(i);
    }
    if (fail)
        throw Failure();
}

// Reads one value, then expects the failure, then reads once more.
QCoro::Task<QStringList> readPastFailure(Stream<QString> stream)
{
    QStringList seen;
    seen << (co_await stream.next()).value_or(QStringLiteral("none"));
    try {
        (void)co_await stream.next();
        seen << QStringLiteral("no failure");
    } catch (const Failure&) {
        seen << QStringLiteral("failed");
    }
    // The failure is used up by the read that threw it, so this read has to return instead of
    // throwing again.
    seen << ((co_await stream.next()) ? QStringLiteral("value") : QStringLiteral("end"));
    co_return seen;
}

} // namespace

TEST(AsyncStream, BuffersWithoutLimitAndEndsAfterTheLastValue)
{
    auto [stream, writer] = Stream<QString>::make();
    QStringList expected;
    for (int i = 0; i < 5000; ++i) {
        EXPECT_TRUE(writer.yield(QString::number(i)));
        expected << QString::number(i);
    }
    writer.finish();
    EXPECT_FALSE(writer.yield(QStringLiteral("after the end")));
    expected << QStringLiteral("end");
    EXPECT_EQ(QCoro::waitFor(readAll(std::move(stream))).seen, expected);
}

TEST(AsyncStream, FailureComesAfterTheValuesWrittenBeforeItAndOnlyOnce)
{
    QStringList log;
    Stream<QString> stream = produce<QString>({}, &pacedProducer, 2, true, &log);
    EXPECT_EQ(QCoro::waitFor(readAll(std::move(stream))).seen,
              QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("failed")}));

    // A failure written before the consumer's first read still follows the buffered values;
    // reads after it give the end.
    auto [direct, writer] = Stream<QString>::make();
    writer.yield(QStringLiteral("a"));
    writer.fail(Failure());
    EXPECT_EQ(QCoro::waitFor(readPastFailure(std::move(direct))),
              QStringList({QStringLiteral("a"), QStringLiteral("failed"), QStringLiteral("end")}));
}

TEST(AsyncStream, ConsumerCancellingStopsTheProducerAndSeesTheCancellation)
{
    QStringList log;
    Stream<QString> stream = produce<QString>({}, &pacedProducer, 10, false, &log);
    EXPECT_EQ(QCoro::waitFor(readAll(std::move(stream), 2)).seen,
              QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("cancelled")}));
    // Let the producer notice.
    QCoro::waitFor(QCoro::sleepFor(0ms));
    QCoro::waitFor(QCoro::sleepFor(0ms));
    EXPECT_EQ(log, QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("stopped at 2")}));
}

TEST(AsyncStream, DroppingTheStreamCancelsTheProducer)
{
    auto [stream, writer] = Stream<QString>::make();
    const CancellationToken token = writer.token();
    writer.yield(QStringLiteral("never read"));
    { Stream<QString> dropped = std::move(stream); }
    EXPECT_TRUE(token.isCancelled());
    EXPECT_FALSE(writer.yield(QStringLiteral("dropped")));
}

TEST(AsyncStream, LinkedTokenWakesAWaitingConsumerWithTheStreamsOwnFailure)
{
    CancellationSource caller;
    QStringList log;
    // The first argument is the failure the consumer gets in place of a plain cancellation, which
    // is why the last entry below is "failed" and not "cancelled".
    Stream<QString> stream = produce<QString>(std::make_exception_ptr(Failure()), &pacedProducer, 1000, false, &log);
    stream.cancelWhen(caller.token());
    QTimer::singleShot(0, [caller] { caller.cancel(); });
    const QStringList seen = QCoro::waitFor(readAll(std::move(stream))).seen;
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), QStringLiteral("failed"));
    // A full run would give 1000 values and an end, 1001 entries, so fewer than 1000 shows that
    // the token cut the producer short.
    EXPECT_LT(seen.size(), 1000);
}

TEST(AsyncStream, AbandonedWriterFailsTheStream)
{
    auto [stream, writer] = Stream<QString>::make();
    writer.yield(QStringLiteral("partial"));
    { StreamWriter<QString> gone = std::move(writer); }
    EXPECT_EQ(QCoro::waitFor(readAll(std::move(stream))).seen,
              QStringList({QStringLiteral("partial"), QStringLiteral("abandoned")}));
}
