// The supervisor's frame admission with its reset guard, its approval gates and the adoption
// gate with its sentences.

#include "QuillmarCore/SupervisorRules/SupervisorAdoptionGate.h"
#include "QuillmarCore/SupervisorRules/SupervisorFrameAdmission.h"
#include "QuillmarCore/SupervisorRules/SessionJournalReaders.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/RuntimeManifest.h"
#include "protocol/IngestFrames/IngestClientFrame.h"

#include <gtest/gtest.h>

namespace quillmar::supervisorrules::tests {
namespace {

namespace FA = SupervisorFrameAdmission;
namespace AG = SupervisorAdoptionGate;

// Refusals compare by their reason as well, so a row expecting this value fails if the frame is
// refused for another cause.
const FA::Admission kStale = FA::Refuse{WorkerFrameRejection::staleSequence};

// Admission looks only at which alternative the frame holds, so the contents of these two frames
// are kept minimal.
IngestClientFrame registration() { return IngestClientFrame{IngestClientFrame::Register{QStringLiteral("w"), {}}}; }
IngestClientFrame ping() { return IngestClientFrame{IngestClientFrame::Ping{}}; }

// Takes each row through the steps in their real order: sequence check, opening floor, then the
// check on the opened frame.
TEST(SupervisorFrameAdmission, SequenceAndResetTable)
{
    // The second timestamp is five seconds after the first, so the rows can swap them to make a
    // frame newer or older than the last accepted one.
    const QString t1 = QStringLiteral("2026-05-01T10:00:00.000Z");
    const QString t2 = QStringLiteral("2026-05-01T10:00:05.000Z");
    struct Row {
        const char* name;
        quint64 last;
        QString lastTimestamp;
        quint64 sequence;
        IngestClientFrame frame;
        QString timestamp;
        std::optional<quint64> floor; // none: refused before opening
        FA::Admission verdict;
    };
    // Take the replayed old registration: sequence 1 after 7 is first admitted as a reset and
    // opened above 0, but its signature time t1 is not later than the kept t2, so the final
    // verdict is stale. The rows that end in a reset differ from it by being signed later than the
    // kept frame.
    const QList<Row> rows{
        {"0 never", 0, {}, 0, registration(), t1, std::nullopt, kStale},
        {"first frame", 0, {}, 1, ping(), t1, 0, FA::Accept{}},
        {"first frame later number", 0, {}, 4, ping(), t1, 0, FA::Accept{}},
        {"next", 7, t1, 8, ping(), t2, 7, FA::Accept{}},
        {"gap", 7, t1, 12, ping(), t2, 7, FA::Accept{}},
        {"repeat", 7, t1, 7, ping(), t2, std::nullopt, kStale},
        {"older", 7, t1, 3, ping(), t2, std::nullopt, kStale},
        {"2 after 5", 5, t1, 2, registration(), t2, std::nullopt, kStale},
        {"reset by a fresh registration", 7, t1, 1, registration(), t2, 0, FA::AcceptAsReset{}},
        {"repeated 1, fresh registration", 1, t1, 1, registration(), t2, 0, FA::AcceptAsReset{}},
        {"reset by another frame", 7, t1, 1, ping(), t2, 0, kStale},
        {"replayed old registration", 7, t2, 1, registration(), t1, 0, kStale},
        {"replay signed at the same moment", 7, t1, 1, registration(), t1, 0, kStale},
        {"reset without a kept timestamp", 7, {}, 1, registration(), t2, 0, kStale},
        {"reset with an unreadable timestamp", 7, t1, 1, registration(), QStringLiteral("soon"), 0, kStale},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FA::Admission admission = FA::admit(row.sequence, row.last);
        // A frame refused on its sequence is never opened, so such a row has no floor to compare
        // and its verdict is that of the first step.
        if (!row.floor) {
            EXPECT_EQ(admission, row.verdict);
            continue;
        }
        // For a reset the floor is 0 even when the frame is refused later, because the frame has
        // to be opened before its kind and signed time can be judged.
        EXPECT_EQ(FA::openingFloor(admission, row.last), *row.floor);
        EXPECT_EQ(FA::admitOpened(admission, row.frame, row.timestamp, row.lastTimestamp), row.verdict);
    }
    EXPECT_TRUE(FA::isRegistration(registration()));
    EXPECT_FALSE(FA::isRegistration(ping()));
}

TEST(SupervisorFrameAdmission, OversizeNotice)
{
    // A payload of exactly the ceiling is within it; one byte more is the first size that produces
    // a notice.
    EXPECT_FALSE(FA::oversizeNotice(262144, QStringLiteral("w-abc")));
    EXPECT_FALSE(FA::oversizeNotice(0, QStringLiteral("w-abc")));
    EXPECT_EQ(FA::oversizeNotice(262145, QStringLiteral("w-abc")),
              QStringLiteral("Dropped an oversized relay frame from w-abc (262145 B over the 262144 B ceiling; "
                             "fail-closed)."));
    // A channel name holding a placeholder must come out unchanged, which chained single-argument
    // substitution would not guarantee.
    EXPECT_EQ(FA::oversizeNotice(300000, QStringLiteral("w-%1")),
              QStringLiteral("Dropped an oversized relay frame from w-%1 (300000 B over the 262144 B ceiling; "
                             "fail-closed)."));
}

// Title and creation time are fixed, so two gates from this helper differ only in the id and the
// deadline passed in.
SupervisorApprovalGate gate(const QUuid& id, Date deadline)
{
    ApprovalRequest request;
    request.id = id;
    request.title = QStringLiteral("Run");
    request.createdAt = Date::fromUnixSeconds(1000);
    return {request, deadline};
}

// Covers the deadline boundary and the order of the result together, starting with no gates at
// all.
TEST(SupervisorApprovalGate, ExpiredInIdOrder)
{
    const Date now = Date::fromUnixSeconds(2000);
    EXPECT_TRUE(SupervisorApprovalGate::expired({}, now).isEmpty());
    const QUuid a = *parseUuid(QStringLiteral("0A000000-0000-4000-8000-000000000000"));
    // The mixed letter case in these ids checks that the order does not depend on how an id was
    // typed: compared as raw text, "0C" would sort before "0b".
    const QUuid b = *parseUuid(QStringLiteral("0b000000-0000-4000-8000-000000000001"));
    const QUuid c = *parseUuid(QStringLiteral("0C000000-0000-4000-8000-000000000002"));
    // With now at 2000, c is due at exactly that second and a has been due since 1500, while b has
    // one second left. Listing c first shows that the expected order a, c comes from sorting and
    // not from insertion.
    const QHash<QUuid, SupervisorApprovalGate> gates{{c, gate(c, now)},
                                                     {a, gate(a, Date::fromUnixSeconds(1500))},
                                                     {b, gate(b, Date::fromUnixSeconds(2001))}};
    EXPECT_EQ(SupervisorApprovalGate::expired(gates, now), (QList<QUuid>{a, c}));
    EXPECT_EQ(gate(a, now), gate(a, now));
}

// A hash container requires equal values to hash alike. The second half goes further and checks
// that a change in one field changes the hash.
TEST(SupervisorApprovalGate, EqualGatesHashAlikeAndEachFieldCounts)
{
    const Date now = Date::fromUnixSeconds(2000);
    const QUuid a = *parseUuid(QStringLiteral("0A000000-0000-4000-8000-000000000000"));
    const QUuid b = *parseUuid(QStringLiteral("0b000000-0000-4000-8000-000000000001"));
    const SupervisorApprovalGate made = gate(a, now);
    // The same value made another way: its request's text built anew, not shared with the first.
    SupervisorApprovalGate apart;
    // The sums and the joined string give the same values as the helper by another route, so
    // equality must rest on content and not on shared storage.
    apart.deadline = Date::fromUnixSeconds(1000 + 1000);
    apart.request.title = QStringLiteral("Ru") + QStringLiteral("n");
    apart.request.createdAt = Date::fromUnixSeconds(500 * 2);
    // Parsing ignores letter case, so this lower-case text gives the same id as the upper-case one
    // above.
    apart.request.id = *parseUuid(QStringLiteral("0a000000-0000-4000-8000-000000000000"));
    ASSERT_EQ(made, apart);
    EXPECT_EQ(qHash(made), qHash(apart));
    // Equal values must also agree under a seed other than the default, since QHash supplies a
    // seed of its own.
    EXPECT_EQ(qHash(made, 7), qHash(apart, 7));

    // A hash that left out the deadline, the request or a field of the request meets one of these.
    SupervisorApprovalGate retitled = made;
    retitled.request.title = QStringLiteral("Run again");
    // Each of these differs from the first gate in one thing only: the deadline by a second, the
    // request id, or the request title.
    for (const SupervisorApprovalGate& other : {gate(a, Date::fromUnixSeconds(2001)), gate(b, now), retitled}) {
        ASSERT_NE(made, other);
        EXPECT_NE(qHash(made), qHash(other));
    }
    EXPECT_NE(gate(a, now), gate(a, Date::fromUnixSeconds(2001)));
    EXPECT_EQ(SupervisorApprovalGate::defaultTTL, 600);
}

// Checks the version thresholds on both sides, and that a holder other than a supervisor is not
// held to them.
TEST(SupervisorAdoptionGate, HolderAndVersion)
{
    struct Row {
        WorkerChannelRole holder;
        qint64 version;
        std::optional<AG::Refusal> refusal;
    };
    // Version 2 is the lowest that a supervisor accepts. Zero and negative versions are refused
    // like 1, and the refusal repeats the number as it was given.
    const QList<Row> rows{
        {WorkerChannelRole::supervisor, 1, AG::Refusal{1, 2}},  {WorkerChannelRole::supervisor, 0, AG::Refusal{0, 2}},
        {WorkerChannelRole::supervisor, -3, AG::Refusal{-3, 2}}, {WorkerChannelRole::supervisor, 2, std::nullopt},
        {WorkerChannelRole::supervisor, 3, std::nullopt},        {WorkerChannelRole::mac, 0, std::nullopt},
        {WorkerChannelRole::worker, 1, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AG::adoptionRefusal(row.holder, row.version), row.refusal) << row.version;
    RuntimeManifest manifest;
    // An untouched manifest passes both gates, so its default version must be at least 3. Raising
    // either threshold above that default breaks these two checks.
    EXPECT_FALSE(AG::adoptionRefusal(WorkerChannelRole::supervisor, manifest));
    EXPECT_FALSE(AG::repinRefusal(manifest));
    // Version 2 is enough to be held by a supervisor but not to be re-pinned, which shows that the
    // two thresholds are separate.
    manifest.sdkVersion = 2;
    EXPECT_EQ(AG::repinRefusal(manifest), AG::HandoverRefusal::shimCannotRepin(2, 3));
    EXPECT_EQ(AG::repinRefusal(-1), AG::HandoverRefusal::shimCannotRepin(-1, 3));
    EXPECT_FALSE(AG::repinRefusal(3));
}

// The sentences are compared in full, so any change of wording has to be made here too.
TEST(SupervisorAdoptionGate, Sentences)
{
    EXPECT_EQ(AG::description(AG::Refusal{1, 2}),
              QStringLiteral("This worker's runtime speaks Quillmar SDK v1; a supervisor needs v2 or newer, because it "
                             "signs its frames as `supervisor` and an older runtime rejects that word as malformed. "
                             "Rebuild the worker's image (the content-version auto-rebuild picks the vocabulary up), "
                             "or let the companion's computer keep authority for this worker."));
    EXPECT_EQ(AG::description(AG::HandoverRefusal::shimCannotRepin(2, 3)),
              QStringLiteral("This worker's runtime speaks Quillmar SDK v2; moving authority needs v3 or newer, "
                             "because re-pinning is a frame an older runtime answers with `unknownFrameType`. "
                             "Rebuild the worker's image, or leave authority where it is."));
    EXPECT_EQ(AG::description(AG::HandoverRefusal::unknownTarget(QStringLiteral("beta-box"))),
              QStringLiteral("No machine with id beta-box is known here \u2014 a handover names a machine this "
                             "authority has already pinned, never an address."));
    EXPECT_EQ(AG::description(AG::HandoverRefusal::notHeldHere()),
              QStringLiteral("This machine does not hold that worker's authority end, so it has nothing to hand over."));
    EXPECT_EQ(AG::description(AG::HandoverRefusal::targetIsSelf()), QStringLiteral("Authority is already held here."));
    // Neither of these carries data, so only the alternative held by the variant tells them apart.
    EXPECT_NE(AG::HandoverRefusal::notHeldHere(), AG::HandoverRefusal::targetIsSelf());
    // The error must carry the very sentence that `description` gives for the refusal it wraps.
    EXPECT_EQ(AG::HandoverError(AG::HandoverRefusal::targetIsSelf()).message(),
              QStringLiteral("Authority is already held here."));
}

TEST(SessionJournalReaders, OwnerOrSupervisorReadsAndThePageIsClamped)
{
    namespace JR = SessionJournalReaders;
    // The ids are new on each run, so the checks rest on which device matches which and not on
    // particular values.
    const DeviceID owner(QUuid::createUuid());
    const DeviceID supervisor(QUuid::createUuid());
    const DeviceID stranger(QUuid::createUuid());
    const QList<QUuid> supervisors{supervisor.rawValue()};
    // The owner needs no entry in the supervisor list.
    EXPECT_TRUE(JR::mayRead(owner, owner, {}));
    EXPECT_TRUE(JR::mayRead(owner, supervisor, supervisors));
    // A supervisor reads even when the session has no known owner, whereas a stranger without
    // either link is turned away below.
    EXPECT_TRUE(JR::mayRead(std::nullopt, supervisor, supervisors));
    EXPECT_FALSE(JR::mayRead(owner, stranger, supervisors));
    EXPECT_FALSE(JR::mayRead(std::nullopt, stranger, {}));
    // Both ends of the range are tried with the value just outside them: 0 rises to 1 and 51 falls
    // to 50.
    for (const auto& [asked, size] : {std::pair<qint64, qsizetype>{-3, 1}, {0, 1}, {1, 1}, {50, 50}, {51, 50}})
        EXPECT_EQ(JR::pageSize(asked), size) << asked;
}

} // namespace
} // namespace quillmar::supervisorrules::tests
