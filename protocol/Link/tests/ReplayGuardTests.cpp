#include "protocol/Link/Envelope.h"
#include "protocol/Link/ReplayGuard.h"
#include "protocol/Link/SequenceCounter.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "ProtocolMatchers.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <atomic>
#include <limits>
#include <thread>

namespace quillmar::link {
namespace {

using tests::ThrowsStaleSequence;

const DeviceID kPhone = *DeviceID::fromString(u"11111111-1111-4111-8111-111111111111");
const DeviceID kTablet = *DeviceID::fromString(u"22222222-2222-4222-8222-222222222222");

class ReplayGuardTest : public ::testing::Test {
protected:
    // An envelope from `sender` stamped `seconds` after the clock's start.
    Envelope from(const DeviceID& sender, quint64 sequence, double seconds) const
    {
        Envelope envelope;
        envelope.sender = sender;
        envelope.sequence = sequence;
        envelope.timestamp = start.addingSeconds(seconds);
        return envelope;
    }

    const Date start = Date::fromUnixSeconds(1'700'000'000.0);
    ManualClock clock{start};
    ReplayGuard guard{clock};
};

TEST_F(ReplayGuardTest, AcceptsOnlyRisingNumbersPerSender)
{
    EXPECT_THAT([&] { guard.check(from(kPhone, 0, 0)); }, ThrowsStaleSequence(0, 1));
    EXPECT_TRUE(guard.snapshot().isEmpty());

    guard.check(from(kPhone, 1, 1));
    guard.check(from(kTablet, 1, 1));
    guard.check(from(kPhone, 2, 2));
    guard.check(from(kPhone, 5, 3));
    // A repeat or a lower number, however it is stamped.
    EXPECT_THAT([&] { guard.check(from(kPhone, 5, 3)); }, ThrowsStaleSequence(5, 6));
    EXPECT_THAT([&] { guard.check(from(kPhone, 4, 3)); }, ThrowsStaleSequence(4, 6));
    EXPECT_THAT([&] { guard.check(from(kPhone, 3, 600)); }, ThrowsStaleSequence(3, 6));
    EXPECT_THAT([&] { guard.check(from(kPhone, 0, 10)); }, ThrowsStaleSequence(0, 6));
    guard.check(from(kPhone, 6, 3));
    // Gaps are allowed; what they skip stays out.
    guard.check(from(kPhone, 9, 4));
    EXPECT_THAT([&] { guard.check(from(kPhone, 8, 5)); }, ThrowsStaleSequence(8, 10));
    EXPECT_EQ(guard.snapshot().value(kPhone).sequence, 9u);
    EXPECT_EQ(guard.snapshot().value(kTablet).sequence, 1u);
}

TEST_F(ReplayGuardTest, ClocksDecideNothingOnlyTheNumbersDo)
{
    guard.check(from(kPhone, 1, 100));
    guard.check(from(kPhone, 2, 110));
    // The sender's clock steps back: a higher number stamped before everything it sent,
    // before its first envelope even, is still its next envelope.
    guard.check(from(kPhone, 3, 100 - 10));
    guard.check(from(kPhone, 4, -86'400));
    // This machine's clock stepping either way changes nothing.
    clock.advanceSeconds(-3600);
    guard.check(from(kPhone, 5, 0));
    clock.advanceSeconds(7 * 86'400);
    EXPECT_THAT([&] { guard.check(from(kPhone, 5, 7 * 86'400)); }, ThrowsStaleSequence(5, 6));
    guard.check(from(kPhone, 6, 7 * 86'400));
    EXPECT_EQ(guard.snapshot().value(kPhone), (SenderMark{6, start.addingSeconds(7 * 86'400), Date::distantPast()}));

    // A sender numbering from 1 again on its own, stamped later than anything it sent, is
    // refused until its numbering is restarted: a replay looks no different.
    EXPECT_THAT([&] { guard.check(from(kPhone, 1, 8 * 86'400)); }, ThrowsStaleSequence(1, 7));
    EXPECT_THAT([&] { guard.check(from(kPhone, 2, 8 * 86'400 + 1)); }, ThrowsStaleSequence(2, 7));
}

TEST_F(ReplayGuardTest, SnapshotRestoreAndForget)
{
    guard.check(from(kPhone, 7, 1));
    guard.check(from(kTablet, 2, 2));
    const auto marks = guard.snapshot();
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks.value(kPhone), (SenderMark{7, start.addingSeconds(1), Date::distantPast()}));

    // Another carrier's guard carries the marks on.
    ReplayGuard other(clock);
    other.check(from(DeviceID::random(), 1, 1));
    other.restore(marks);
    EXPECT_EQ(other.snapshot(), marks);
    EXPECT_THAT([&] { other.check(from(kPhone, 7, 1)); }, ThrowsStaleSequence(7, 8));
    EXPECT_THAT([&] { other.check(from(kPhone, 1, 1)); }, ThrowsStaleSequence(1, 8));
    other.check(from(kPhone, 8, 1));

    other.forget(kPhone);
    other.forget(DeviceID::random());
    other.check(from(kPhone, 1, 0));
    EXPECT_EQ(other.snapshot().size(), 2);
}

TEST_F(ReplayGuardTest, ARestartedNumberingKeepsOutWhatWasStampedBeforeIt)
{
    guard.check(from(kPhone, 4, 1));
    guard.check(from(kPhone, 9, 5));
    guard.check(from(kPhone, 10, 4)); // stamped before the newest: the newest stays 5
    guard.restartNumbering(kPhone);
    guard.restartNumbering(kTablet); // unseen: stays unseen
    EXPECT_FALSE(guard.snapshot().contains(kTablet));

    // Everything it sent before, the newest envelope included, stays refused, higher numbers
    // too; the new numbering, stamped later, is taken from 1.
    EXPECT_THAT([&] { guard.check(from(kPhone, 9, 5)); }, ThrowsStaleSequence(9, 1));
    EXPECT_THAT([&] { guard.check(from(kPhone, 12, 3)); }, ThrowsStaleSequence(12, 1));
    guard.check(from(kPhone, 1, 6));
    EXPECT_THAT([&] { guard.check(from(kPhone, 1, 6)); }, ThrowsStaleSequence(1, 2));
    guard.check(from(kPhone, 2, 7));
    // The floor stays: the re-paired sender's clock may not step back across the restart.
    EXPECT_THAT([&] { guard.check(from(kPhone, 40, 5)); }, ThrowsStaleSequence(40, 3));
    guard.check(from(kPhone, 40, 5.002));

    // It survives the marks' trip through a snapshot, and a second restart keeps it.
    ReplayGuard restored(clock);
    restored.restore(guard.snapshot());
    EXPECT_THAT([&] { restored.check(from(kPhone, 41, 4)); }, ThrowsStaleSequence(41, 41));
    restored.restartNumbering(kPhone);
    EXPECT_THAT([&] { restored.check(from(kPhone, 1, 7)); }, ThrowsStaleSequence(1, 1));
    restored.check(from(kPhone, 1, 7.002));
}

TEST_F(ReplayGuardTest, TheLargestNumberStaysRefusedWithoutWrapping)
{
    constexpr quint64 kLargest = std::numeric_limits<quint64>::max();
    guard.check(from(kPhone, kLargest, 1));
    EXPECT_THAT([&] { guard.check(from(kPhone, kLargest, 1)); }, ThrowsStaleSequence(kLargest, kLargest));
}

TEST_F(ReplayGuardTest, OneEnvelopeOnTwoCarriersPassesOnce)
{
    for (quint64 sequence = 1; sequence <= 200; ++sequence) {
        const Envelope envelope = from(kPhone, sequence, 1);
        std::atomic<int> accepted = 0;
        const auto carrier = [&] {
            try {
                guard.check(envelope);
                ++accepted;
            } catch (const ProtocolError&) {
            }
        };
        std::thread first(carrier);
        std::thread second(carrier);
        first.join();
        second.join();
        ASSERT_EQ(accepted, 1) << sequence;
    }
}

TEST(SequenceCounter, CountsFromItsStart)
{
    SequenceCounter counter;
    EXPECT_EQ(counter.current(), 0u);
    EXPECT_EQ(counter.next(), 1u);
    EXPECT_EQ(counter.next(), 2u);
    EXPECT_EQ(counter.next(), 3u);
    EXPECT_EQ(counter.current(), 3u);

    SequenceCounter nearEnd(std::numeric_limits<quint64>::max() - 1);
    EXPECT_EQ(nearEnd.next(), std::numeric_limits<quint64>::max());
    EXPECT_THROW((void)nearEnd.next(), SequenceCounter::Exhausted);
    EXPECT_EQ(nearEnd.current(), std::numeric_limits<quint64>::max());
}

TEST(SequenceCounter, ReservationNeverRepeatsANumberAcrossLaunches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("defaults.ini"));
    const QString key = QStringLiteral("companion.envelopeSequenceReserved");

    quint64 lastOfFirst = 0;
    {
        UserDefaults defaults(file);
        SequenceCounter counter(defaults, key);
        for (int i = 0; i < 1500; ++i)
            lastOfFirst = counter.next();
        EXPECT_EQ(lastOfFirst, 1500u);
        // The block is on disk before its numbers are used, not only at exit.
        EXPECT_EQ(UserDefaults(file).intValue(key, 0), 2048);
    }
    quint64 firstOfSecond = 0;
    {
        UserDefaults defaults(file);
        SequenceCounter counter(defaults, key);
        EXPECT_EQ(counter.current(), 2048u);
        firstOfSecond = counter.next();
        EXPECT_GT(firstOfSecond, lastOfFirst);
        // Stopped right after its first number: the rest of its block is a gap.
    }
    UserDefaults defaults(file);
    SequenceCounter third(defaults, key);
    EXPECT_GT(third.next(), firstOfSecond + 1);

    // Many threads drawing at once each get a distinct number.
    QList<quint64> drawn[4];
    std::thread threads[4];
    for (int t = 0; t < 4; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 2000; ++i)
                drawn[t].append(third.next());
        });
    for (auto& thread : threads)
        thread.join();
    QSet<quint64> all;
    for (const auto& list : drawn)
        all.unite(QSet<quint64>(list.begin(), list.end()));
    EXPECT_EQ(all.size(), 8000);
}

} // namespace
} // namespace quillmar::link
