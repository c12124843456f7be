/*
 * Checks a single attempt to hand authority to another machine, and the ordered steps of handing
 * out and handing in. An attempt starts out awaiting, and the first acknowledgement or failure
 * settles it; later events leave the phase alone. The tests supply both the send time and the
 * current time, so timeouts are checked without waiting. Failure texts, equality and the raw
 * numbers that map to steps are covered separately.
 */
#include "models/Sessions/Journal/AuthorityHandover.h"

#include <functional>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using Attempt = AuthorityHandoverAttempt;
using Failure = Attempt::Failure;
using Phase = Attempt::Phase;

const QUuid kGranted = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
const QUuid kOther = QUuid::fromString(QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
const QUuid kMachine = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
constexpr std::chrono::nanoseconds kSentAt = 1'000s;

TEST(AuthorityHandoverAttemptTests, PhaseMovesOnceAndStays)
{
    struct Case {
        const char* name;
        std::function<bool(Attempt&)> steps;  // returns the last acknowledgement's result
        Phase expected;
        // False is a filler in rows that take no step or end with fail; the phase is what those
        // rows check.
        bool lastResult;
    };
    // acknowledge returns true for the call that pins the attempt, so repeating the granted tenure
    // returns false although the phase stays pinned. A wrong tenure settles the attempt as failed,
    // and the right one arriving afterwards cannot rescue it.
    const Case cases[] = {
        {"new", [](Attempt&) { return false; }, Phase::awaiting(), false},
        {"granted tenure", [](Attempt& a) { return a.acknowledge(kGranted); }, Phase::pinned(), true},
        {"acknowledged twice",
         [](Attempt& a) {
             a.acknowledge(kGranted);
             return a.acknowledge(kGranted);
         },
         Phase::pinned(), false},
        {"other tenure after pin",
         [](Attempt& a) {
             a.acknowledge(kGranted);
             return a.acknowledge(kOther);
         },
         Phase::pinned(), false},
        {"another tenure", [](Attempt& a) { return a.acknowledge(kOther); },
         Phase::failed(Failure::acknowledgedAnotherTenure(kGranted, kOther)), false},
        {"granted tenure after a wrong one",
         [](Attempt& a) {
             a.acknowledge(kOther);
             return a.acknowledge(kGranted);
         },
         Phase::failed(Failure::acknowledgedAnotherTenure(kGranted, kOther)), false},
        {"channel lost",
         [](Attempt& a) {
             a.fail(Failure::channelLost());
             return false;
         },
         Phase::failed(Failure::channelLost()), false},
        {"fail after pin",
         [](Attempt& a) {
             a.acknowledge(kGranted);
             // A channel lost after pinning does not undo the handover.
             a.fail(Failure::channelLost());
             return false;
         },
         Phase::pinned(), false},
        {"fail after fail keeps the first",
         [](Attempt& a) {
             a.fail(Failure::notAcknowledged());
             a.fail(Failure::channelLost());
             return false;
         },
         Phase::failed(Failure::notAcknowledged()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A settled phase does not go back to awaiting, so every row needs its own attempt.
        Attempt attempt(kGranted, kMachine, kSentAt);
        EXPECT_EQ(c.steps(attempt), c.lastResult);
        EXPECT_EQ(attempt.phase(), c.expected);
        EXPECT_EQ(attempt.isPinned(), c.expected.kind() == Phase::Kind::pinned);
        EXPECT_EQ(attempt.failure(), c.expected.failure());
        // Even after kOther was acknowledged, the attempt still reports the tenure it was created
        // with.
        EXPECT_EQ(attempt.tenure(), kGranted);
        EXPECT_EQ(attempt.targetMachineID(), kMachine);
    }
}

TEST(AuthorityHandoverAttemptTests, TimesOutOnlyWhileAwaitingAtTheWindow)
{
    const Attempt awaiting(kGranted, kMachine, kSentAt);
    EXPECT_EQ(Attempt::acknowledgementWindow, 30.0);
    // The window is a number of seconds while times are nanoseconds, and its end is inclusive: one
    // nanosecond short of 30 seconds is still waiting, exactly 30 seconds has timed out.
    EXPECT_FALSE(awaiting.hasTimedOut(kSentAt + 29'900ms, Attempt::acknowledgementWindow));
    EXPECT_FALSE(awaiting.hasTimedOut(kSentAt + 30s - 1ns, Attempt::acknowledgementWindow));
    EXPECT_TRUE(awaiting.hasTimedOut(kSentAt + 30s, Attempt::acknowledgementWindow));
    EXPECT_TRUE(awaiting.hasTimedOut(kSentAt + 1h, Attempt::acknowledgementWindow));

    Attempt pinned = awaiting;
    pinned.acknowledge(kGranted);
    Attempt failed = awaiting;
    failed.fail(Failure::channelLost());
    // Adding 30s or 24h to nanoseconds gives nanoseconds again, so the braced list has the single
    // type that auto needs.
    for (const auto now : {kSentAt, kSentAt + 30s, kSentAt + 24h}) {
        EXPECT_FALSE(pinned.hasTimedOut(now, Attempt::acknowledgementWindow));
        EXPECT_FALSE(failed.hasTimedOut(now, Attempt::acknowledgementWindow));
    }
}

TEST(AuthorityHandoverAttemptTests, FailuresExplainThemselves)
{
    // The confirmed tenure, passed second, comes first in the text. Both ids print in lower case
    // without braces although the constants are written in upper case, and the dash is compared as
    // its UTF-8 bytes.
    EXPECT_EQ(Failure::acknowledgedAnotherTenure(kGranted, kOther).explanation().toUtf8(),
              QByteArray("The worker confirmed tenure 6ba7b810-9dad-11d1-80b4-00c04fd430c8 but "
                         "0f8fad5b-d9cb-469f-a165-70867728950e was granted \xe2\x80\x94 authority did not move."));
    EXPECT_EQ(Failure::refused(QStringLiteral("x")).explanation(), QStringLiteral("x"));
    EXPECT_EQ(Failure::notAcknowledged().explanation(),
              QStringLiteral("The worker never confirmed the handover, so authority did not move. It is still held where "
                             "it was, and nothing was released."));
    EXPECT_EQ(Failure::channelLost().explanation(),
              QStringLiteral("The worker's channel closed before it confirmed, so authority did not move."));

    EXPECT_NE(Failure::refused(QStringLiteral("x")), Failure::refused(QStringLiteral("y")));
    EXPECT_NE(Failure::acknowledgedAnotherTenure(kGranted, kOther), Failure::acknowledgedAnotherTenure(kOther, kGranted));
    EXPECT_EQ(Phase::failed(Failure::channelLost()), Phase::failed(Failure::channelLost()));
    EXPECT_NE(Phase::failed(Failure::channelLost()), Phase::failed(Failure::notAcknowledged()));
    // The send time counts towards equality, so a difference of one millisecond is enough.
    EXPECT_NE(Attempt(kGranted, kMachine, kSentAt), Attempt(kGranted, kMachine, kSentAt + 1ms));
    EXPECT_EQ(Attempt(kGranted, kMachine, kSentAt), Attempt(kGranted, kMachine, kSentAt));
}

TEST(AuthorityHandoverStepTests, StepsAreOrderedAndMadeFromZeroToFour)
{
    for (const int raw : {-1, 5}) {
        EXPECT_FALSE(authorityHandOutStep(raw)) << raw;
        EXPECT_FALSE(authorityHandInStep(raw)) << raw;
    }
    const QList<AuthorityHandOutStep> out = allAuthorityHandOutSteps();
    const QList<AuthorityHandInStep> in = allAuthorityHandInSteps();
    // A wrong size must stop the test here, because the loop below indexes both lists up to 4.
    ASSERT_EQ(out.size(), 5);
    ASSERT_EQ(in.size(), 5);
    for (int raw = 0; raw <= 4; ++raw) {
        EXPECT_EQ(authorityHandOutStep(raw), out[raw]);
        EXPECT_EQ(authorityHandInStep(raw), in[raw]);
        EXPECT_EQ(static_cast<int>(out[raw]), raw);
        EXPECT_EQ(static_cast<int>(in[raw]), raw);
    }
    EXPECT_EQ(out.first(), AuthorityHandOutStep::sealOutgoingTenure);
    EXPECT_EQ(in.first(), AuthorityHandInStep::openTenure);
    EXPECT_EQ(in[1], AuthorityHandInStep::journalAdoption);
    // Comparisons follow the raw numbers, so renumbering a step changes which one counts as
    // earlier: the lease is released before the snapshot, and taken before authority is recorded.
    EXPECT_LT(AuthorityHandOutStep::releaseLease, AuthorityHandOutStep::snapshot);
    EXPECT_LT(AuthorityHandInStep::takeLease, AuthorityHandInStep::recordAuthority);
    EXPECT_NE(std::hash<AuthorityHandOutStep>{}(AuthorityHandOutStep::snapshot),
              std::hash<AuthorityHandOutStep>{}(AuthorityHandOutStep::releaseLease));
}

} // namespace
} // namespace quillmar
