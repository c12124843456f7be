// Files pulled from peers into a case's inbox over a real session store and inbox folder: who
// holds what, the pull, the begin's sender and name checks, the cap at each step, and what a
// finished, cancelled or aborted transfer leaves.

#include "QuillmarSupervisorKit/Runtime/SupervisorPeerTransfer.h"

#include "SupervisorCaseFixture.h"

#include "models/Coding/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mman.h>

namespace quillmar::tests {
namespace peer_transfer_tests {

using namespace Qt::StringLiterals;

using supervisor::SupervisorPeerFileStore;
using supervisor::SupervisorPeerTransfer;
using supervisor::SupervisorPeerTransfers;

// The cap is 268435456 bytes, which is 256 * 1024 * 1024. Exactly this much is allowed and one
// byte more is refused, as the tests check on both sides.
constexpr qint64 kCap = SupervisorPeerTransfer::cap;

// The id is new on each call unless one is given, so two items with the same name are still
// different items. The fixed addedAt keeps copies of an item equal.
TossbinItem item(const QString& name, qint64 size, bool onMac = false, QUuid id = QUuid::createUuid())
{
    return TossbinItem{.id = id, .name = name, .size = size, .addedAt = Date::fromUnixSeconds(1), .onMac = onMac};
}

TEST(SupervisorPeerFileStoreTest, CataloguesReplaceOnlyTheSendersEntriesAndSkipItemsOnTheMac)
{
    const DeviceID phone(QUuid::createUuid());
    const DeviceID other(QUuid::createUuid());
    const TossbinItem kept = item(u"kept.txt"_qs, 3);
    const TossbinItem dropped = item(u"dropped.txt"_qs, 3);
    const TossbinItem moved = item(u"moved.txt"_qs, 3);
    const TossbinItem elsewhere = item(u"elsewhere.txt"_qs, 3);
    SupervisorPeerFileStore store;
    store.remember({kept, dropped, moved}, phone);
    store.remember({elsewhere}, other);

    // The phone no longer lists `dropped`; `kept` is now flagged as on the Mac; the other
    // device takes `moved` over.
    TossbinItem keptOnMac = kept;
    keptOnMac.onMac = true;
    // A catalogue replaces what its sender listed before, so leaving out an item is how a device
    // says it no longer holds it.
    store.remember({keptOnMac, moved}, phone);
    // The other device has to list elsewhere again, or its own new catalogue would remove it.
    // Listing moved makes it the holder, since the latest device to advertise an item wins.
    store.remember({elsewhere, moved}, other);

    EXPECT_EQ(store.holder(kept.id), phone);
    // Equal to the first version, with onMac still false: an item flagged as on the Mac is passed
    // over, so its earlier entry is neither updated nor removed.
    EXPECT_EQ(store.item(kept.id), kept);
    EXPECT_FALSE(store.holder(dropped.id));
    EXPECT_FALSE(store.item(dropped.id));
    EXPECT_EQ(store.holder(moved.id), other);
    EXPECT_EQ(store.holder(elsewhere.id), other);
    // The store keeps holders and known items in two tables, which must gain and lose ids
    // together; otherwise an item could have a holder but no size or name.
    EXPECT_EQ(store.holders.keys().size(), store.known.keys().size());

    // An item on the Mac is never recorded for a device that had no entry for it.
    const TossbinItem mac = item(u"mac.txt"_qs, 1, true);
    store.remember({elsewhere, moved, mac}, other);
    EXPECT_FALSE(store.holder(mac.id));
    // The three are kept, moved and elsewhere.
    EXPECT_EQ(store.holders.size(), 3);
}

class SupervisorPeerTransferTest : public SupervisorCaseFixture {
protected:
    void SetUp() override
    {
        // The base class must be set up first, because root(), m_sessions and m_clock are used
        // just below.
        SupervisorCaseFixture::SetUp();
        m_transfers = std::make_unique<SupervisorPeerTransfers>(SupervisorPeerTransfers::Deps{
            .workspaceRoot = root(),
            .sessions = m_sessions,
            .clock = m_clock,
            .sendPull = [this](DeviceID holder, QUuid itemID) -> QCoro::Task<void> {
                // The pull goes no further than this record. No peer answers it, so a test plays
                // the peer itself by calling begin, append and finish.
                m_pulls.append({holder, itemID});
                co_return;
            },
            .publishSnapshot = [this]() -> QCoro::Task<void> {
                ++m_snapshots;
                co_return;
            },
            .log = logger()});
        // The task starts as waiting, so that a finished transfer can be seen to move it to draft
        // and a failed one to leave it alone.
        m_task = addTask(u"Read the file"_qs, WorkTaskStatus::waiting);
    }

    [[nodiscard]] QString inbox() const { return SupervisorPeerTransfers::inboxFolder(root(), m_case.id); }

    // Advertises an item from the phone and pulls it for the fixture's task.
    TossbinItem pulled(const QString& name, qint64 size = 5)
    {
        // The size is the advertised one, which decides whether a pull is sent. Above the cap the
        // item is remembered but no pull becomes pending.
        const TossbinItem advertised = item(name, size);
        m_transfers->peerFiles().remember({advertised}, m_phone);
        runWithin(m_transfers->pullPeerFile(advertised.id, m_task.id, m_case.id));
        return advertised;
    }

    // The itemID is what ties the transfer to its pull, and the new transferID is what later
    // chunks refer to. The total is separate from the advertised size, so a test can announce more
    // than was advertised.
    TossbinFileBegin begin(const TossbinItem& pulledItem, const QString& filename, qint64 total = 5)
    {
        return TossbinFileBegin{
            .transferID = QUuid::createUuid(), .itemID = pulledItem.id, .filename = filename, .totalBytes = total};
    }

    std::unique_ptr<SupervisorPeerTransfers> m_transfers;
    WorkTask m_task;
    const DeviceID m_phone = DeviceID(QUuid::createUuid());
    const DeviceID m_otherPhone = DeviceID(QUuid::createUuid());
    QList<std::pair<DeviceID, QUuid>> m_pulls;
    int m_snapshots = 0;
};

TEST_F(SupervisorPeerTransferTest, PullsGoToTheHolderOnlyForAdvertisedItemsWithinTheCap)
{
    const QUuid unknown = QUuid::createUuid();
    runWithin(m_transfers->pullPeerFile(unknown, m_task.id, m_case.id));
    EXPECT_TRUE(m_pulls.isEmpty());
    EXPECT_TRUE(m_transfers->pendingPulls().isEmpty());
    EXPECT_EQ(m_log.value(0), u"cannot attach " + uuidText(unknown)
                                  + u" \u2014 no pinned peer has advertised holding it");

    const TossbinItem atCap = pulled(u"at-cap.bin"_qs, kCap);
    ASSERT_EQ(m_pulls.size(), 1);
    EXPECT_EQ(m_pulls.first(), std::pair(m_phone, atCap.id));
    EXPECT_EQ(m_transfers->pendingPulls().value(atCap.id).holder, m_phone);
    EXPECT_EQ(m_log.value(1), u"asked " + m_phone.description() + u" for at-cap.bin");

    // One byte over, at 268435457. The advertised size is enough to refuse, so nothing is asked of
    // the peer and the count of pulls stays at one.
    const TossbinItem overCap = pulled(u"over.bin"_qs, kCap + 1);
    EXPECT_EQ(m_pulls.size(), 1);
    EXPECT_FALSE(m_transfers->pendingPulls().contains(overCap.id));
    EXPECT_EQ(m_log.value(2), u"refusing to pull over.bin \u2014 268435457 bytes is over this box's 268435456 cap");
}

TEST_F(SupervisorPeerTransferTest, BeginsAreCheckedForTheirPullSenderSizeAndName)
{
    // The last two fields are separate because they do not go together. A begin from the wrong
    // peer opens nothing but keeps the pull, so the real holder can still answer it. A begin from
    // the holder that is too large or has no usable name ends the pull. An accepted one keeps it
    // until the transfer is over.
    const struct {
        const char* what;
        bool pull;
        bool fromOtherPeer;
        QString filename;
        qint64 total;
        bool opened;
        bool pullKept;
    } cases[] = {
        {"no pull pending", false, false, u"a.txt"_qs, 5, false, false},
        {"another peer", true, true, u"a.txt"_qs, 5, false, true},
        {"exactly the cap", true, false, u"a.txt"_qs, kCap, true, true},
        {"one byte over", true, false, u"a.txt"_qs, kCap + 1, false, false},
        {"empty name", true, false, u""_qs, 5, false, false},
        {"dot", true, false, u"."_qs, 5, false, false},
        {"dot dot", true, false, u"x/.."_qs, 5, false, false},
    };
    for (const auto& row : cases) {
        const TossbinItem advertised = row.pull ? pulled(u"a.txt"_qs) : item(u"a.txt"_qs, 5);
        const TossbinFileBegin record = begin(advertised, row.filename, row.total);
        m_transfers->beginPeerFile(record, row.fromOtherPeer ? m_otherPhone : m_phone);
        EXPECT_EQ(m_transfers->peerTransfers().contains(record.transferID), row.opened) << row.what;
        EXPECT_EQ(m_transfers->pendingPulls().contains(advertised.id), row.pullKept) << row.what;
        if (!row.opened) {
            // Its chunks and end are ignored without a word.
            const qsizetype lines = m_log.size();
            // A refused begin leaves no transfer under this id, so the chunk and the end find
            // nothing to act on. That holds even for the true holder.
            m_transfers->appendPeerFile(record.transferID, "bytes", m_phone);
            runWithin(m_transfers->finishPeerFile(record.transferID, false, m_phone));
            EXPECT_EQ(m_log.size(), lines) << row.what;
        }
    }
    EXPECT_EQ(m_snapshots, 0);
    EXPECT_TRUE(m_log.contains(u"ignoring an unsolicited file a.txt from a peer (no pull was pending)"_qs));
    EXPECT_TRUE(m_log.contains(u"refusing a.txt \u2014 268435457 bytes is over the cap"_qs));
}

TEST_F(SupervisorPeerTransferTest, AFinishedFileLandsUnderItsSafeFreeNameAndIsAttached)
{
    ASSERT_TRUE(QDir().mkpath(inbox()));
    // Takes the wanted name in advance. It has to be left as it is, and the new file must move on
    // to b-1.txt.
    QFile existing(inbox() + u"/b.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("earlier");
    existing.close();

    const TossbinItem advertised = pulled(u"b.txt"_qs);
    // The peer's name has a folder in it. Just the last part is used, so "a/b.txt" becomes b.txt
    // in the inbox and no folder a is made.
    const TossbinFileBegin record = begin(advertised, u"a/b.txt"_qs);
    m_transfers->beginPeerFile(record, m_phone);
    m_transfers->appendPeerFile(record.transferID, "hel", m_phone);
    // The sender is checked on each chunk and not just at the begin. If this one were taken, the
    // content would be "helXXlo" and not "hello".
    m_transfers->appendPeerFile(record.transferID, "XX", m_otherPhone);
    m_transfers->appendPeerFile(record.transferID, "lo", m_phone);
    runWithin(m_transfers->finishPeerFile(record.transferID, false, m_otherPhone));
    EXPECT_TRUE(m_transfers->peerTransfers().contains(record.transferID)) << "an end from another peer counts not";
    runWithin(m_transfers->finishPeerFile(record.transferID, false, m_phone));

    QFile placed(inbox() + u"/b-1.txt");
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), "hello");
    // No read permission for the group or others on a file that came from a peer.
    EXPECT_EQ(QFileInfo(placed).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "earlier");

    const std::optional<WorkTask> task = m_sessions->task(m_task.id);
    ASSERT_TRUE(task);
    // The attachment is stored relative to the case folder and under the name the file really got,
    // not the name the peer sent.
    EXPECT_EQ(task->attachments, QList<QString>{u"inbox/b-1.txt"_qs});
    // The arrival moves the task from waiting to draft; a running task keeps its state, as a later
    // test shows.
    EXPECT_EQ(task->status, WorkTaskStatus::draft);
    EXPECT_EQ(m_snapshots, 1);
    EXPECT_EQ(m_log.last(), u"attached b-1.txt to " + m_task.id.description() + u" from a peer's zone");
    EXPECT_TRUE(m_transfers->pendingPulls().isEmpty());
    EXPECT_TRUE(m_transfers->peerTransfers().isEmpty());
}

TEST_F(SupervisorPeerTransferTest, ALinkInTheInboxIsNeverWrittenThrough)
{
    ASSERT_TRUE(QDir().mkpath(inbox()));
    const QString outside = root() + u"/outside.txt";
    // The link dangles, as its target does not exist. An existence check that follows links would
    // call c.txt free, and opening it for writing would then create outside.txt beyond the inbox.
    // The name must count as taken because the link itself is there.
    ASSERT_TRUE(QFile::link(outside, inbox() + u"/c.txt"));

    const TossbinItem advertised = pulled(u"c.txt"_qs);
    const TossbinFileBegin record = begin(advertised, u"c.txt"_qs);
    m_transfers->beginPeerFile(record, m_phone);
    m_transfers->appendPeerFile(record.transferID, "data", m_phone);
    runWithin(m_transfers->finishPeerFile(record.transferID, false, m_phone));

    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_EQ(m_sessions->task(m_task.id)->attachments, QList<QString>{u"inbox/c-1.txt"_qs});
}

TEST_F(SupervisorPeerTransferTest, OtherTaskStatesStayWhenTheFileArrives)
{
    const WorkTask running = addTask(u"Running"_qs, WorkTaskStatus::running);
    // The pull is written out here because pulled() asks on behalf of the fixture's own task, and
    // this file belongs to the running one.
    const TossbinItem advertised = item(u"r.txt"_qs, 1);
    m_transfers->peerFiles().remember({advertised}, m_phone);
    runWithin(m_transfers->pullPeerFile(advertised.id, running.id, m_case.id));
    const TossbinFileBegin record = begin(advertised, u"r.txt"_qs, 1);
    m_transfers->beginPeerFile(record, m_phone);
    runWithin(m_transfers->finishPeerFile(record.transferID, false, m_phone));
    EXPECT_EQ(m_sessions->task(running.id)->status, WorkTaskStatus::running);
    EXPECT_EQ(m_sessions->task(running.id)->attachments, QList<QString>{u"inbox/r.txt"_qs});
}

TEST_F(SupervisorPeerTransferTest, CancelledAndOverrunTransfersLeaveNoFileAndNoAttachment)
{
    const TossbinItem cancelledItem = pulled(u"cancelled.txt"_qs);
    const TossbinFileBegin cancelled = begin(cancelledItem, u"cancelled.txt"_qs);
    m_transfers->beginPeerFile(cancelled, m_phone);
    m_transfers->appendPeerFile(cancelled.transferID, "part", m_phone);
    // The true argument marks the end as a cancellation, so the four bytes already received are
    // thrown away.
    runWithin(m_transfers->finishPeerFile(cancelled.transferID, true, m_phone));
    EXPECT_FALSE(QFileInfo::exists(inbox() + u"/cancelled.txt"));
    EXPECT_EQ(m_log.last(), u"the peer cancelled cancelled.txt"_qs);

    // A chunk that takes the total one byte past the cap: its pages are never touched, so
    // the cap-sized chunk costs no memory.
    void* region = ::mmap(nullptr, static_cast<size_t>(kCap), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    // fromRawData does not copy, so this array points straight into the mapping and must not be
    // read after the munmap below.
    const QByteArray capSized = QByteArray::fromRawData(static_cast<const char*>(region), kCap);
    const TossbinItem overrunItem = pulled(u"overrun.txt"_qs);
    // Announcing exactly the cap is accepted, so the check at the begin passes and the one on the
    // running total has to catch the overrun.
    const TossbinFileBegin overrun = begin(overrunItem, u"overrun.txt"_qs, kCap);
    m_transfers->beginPeerFile(overrun, m_phone);
    // The single byte goes first so that the large chunk is the one refused: 1 + 268435456 is over
    // the cap, and it is turned away before its content is read. In the other order the large
    // chunk would fit and be written out in full.
    m_transfers->appendPeerFile(overrun.transferID, "x", m_phone);
    m_transfers->appendPeerFile(overrun.transferID, capSized, m_phone);
    ::munmap(region, static_cast<size_t>(kCap));
    EXPECT_FALSE(QFileInfo::exists(inbox() + u"/overrun.txt"));
    EXPECT_EQ(m_log.last(), u"aborting overrun.txt \u2014 it exceeded the cap mid-flight"_qs);
    // The abort also ends the pull, so the peer cannot begin the same item again without being
    // asked.
    EXPECT_FALSE(m_transfers->pendingPulls().contains(overrunItem.id));
    const qsizetype lines = m_log.size();
    // The end of an aborted transfer is ignored without a log line, like that of one that was
    // refused at its begin.
    runWithin(m_transfers->finishPeerFile(overrun.transferID, false, m_phone));
    EXPECT_EQ(m_log.size(), lines);

    EXPECT_TRUE(m_sessions->task(m_task.id)->attachments.isEmpty());
    EXPECT_EQ(m_sessions->task(m_task.id)->status, WorkTaskStatus::waiting);
    EXPECT_EQ(m_snapshots, 0);
}

} // namespace peer_transfer_tests
} // namespace quillmar::tests
