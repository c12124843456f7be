// The phone's session search and its Tossbin pulls: search over the real session store, pulls
// through the real device link to a recording bulk sender and Tossbin centre.

#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "InboundFixture.h"
#include "SupervisorFixture.h"

#include "QtPrinters.h"
#include "support/RecordingBulkSender.h"
#include "support/RecordingTossbinCentre.h"

#include <gtest/gtest.h>

#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runTask;

// The runtime is real, with a recording pairing centre and a recording bulk sender behind it; the
// recording Tossbin centre is handed to PhoneForwards by the test. The bulk sender and the Tossbin
// centre write into the one `calls` list, so a comparison with it checks which of them was used
// and in what order.
class PhoneForwardsTest : public ::testing::Test, protected SupervisorFixture {
protected:
    PhoneForwardsTest()
    {
        // The recorders are members with initialisers, so they exist before this body runs,
        // although they are declared further down.
        Environment environment = supervisorEnvironment();
        environment.pairing = pairing;
        environment.bulkSender = bulk;
        runtime = composeRuntime(std::move(environment));
        openStores();
        tossbin->folderPath = folder.filePath(u"tossbin"_s);
        QDir().mkpath(tossbin->folderPath);
        // Cleared last, so that nothing recorded while the runtime was composed and the stores
        // were opened shows up in a test's expectations.
        calls->clear();
    }

    TossbinItem item(const QString& name, qint64 size, bool onMac = true)
    {
        // The file is written with exactly `size` bytes, so the item and the disk agree. It is
        // written for onMac = false too, so when such an item is not sent, the flag is the reason
        // and not a missing file.
        QFile file(QDir(tossbin->folderPath).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return TossbinItem{.id = QUuid::createUuid(), .name = name, .size = size, .addedAt = clock.now(), .onMac = onMac};
    }

    // Every phone has a sealer.
    std::shared_ptr<RecordingPairingCentre> pairing = [] {
        auto phones = std::make_shared<RecordingPairingCentre>();
        phones->sealerKey = QByteArray(32, 'k');
        return phones;
    }();
    std::shared_ptr<RecordingBulkSender> bulk = std::make_shared<RecordingBulkSender>(calls);
    std::shared_ptr<RecordingTossbinCentre> tossbin = std::make_shared<RecordingTossbinCentre>(calls);
};

TEST_F(PhoneForwardsTest, PullsGoPeerToPeerOnlyToALocalRequesterWithALargeFile)
{
    // launch and preview stay null because the pulls in this test do not need them.
    PhoneForwards forwards({.launch = nullptr, .devices = &runtime->devices(), .preview = nullptr, .tossbin = tossbin});
    const DeviceID asking = DeviceID::random();
    const DeviceID other = DeviceID::random();
    const TossbinItem small = item(u"small.bin"_s, 100 * 1024);
    const TossbinItem large = item(u"large.bin"_s, 1024 * 1024);
    const TossbinItem onPhone = item(u"phone.bin"_s, 1024 * 1024, false);
    tossbin->items = {small, large, onPhone};

    // A file goes to the bulk sender when it is large and the asking phone itself is local. 100
    // KiB is too small and 1 MiB is enough; another phone being local does not help. An item that
    // is not on the Mac, or not known, ends after the lookup.
    const struct {
        const char* name;
        QUuid itemID;
        QSet<DeviceID> local;
        QStringList calls;
    } cases[] = {
        {"100 KiB from a local phone", small.id, {asking}, {u"tossbin.macItems"_s, u"tossbin.handlePayload tossbinPull"_s}},
        {"1 MiB from a local phone", large.id, {asking}, {u"tossbin.macItems"_s, u"bulk.send large.bin"_s}},
        {"1 MiB from a relay-only phone while another is local", large.id, {other},
         {u"tossbin.macItems"_s, u"tossbin.handlePayload tossbinPull"_s}},
        {"1 MiB while two phones are local", large.id, {asking, other}, {u"tossbin.macItems"_s, u"bulk.send large.bin"_s}},
        {"an item on the phone", onPhone.id, {asking}, {u"tossbin.macItems"_s}},
        {"an unknown item", QUuid::createUuid(), {asking}, {u"tossbin.macItems"_s}},
    };
    for (const auto& c : cases) {
        // Each row compares the complete list, so the calls of the row before must be gone.
        calls->clear();
        pairing->connected = c.local;
        runTask(forwards.answerTossbinPull(c.itemID, asking));
        EXPECT_EQ(*calls, c.calls) << c.name;
    }
    EXPECT_EQ(PhoneForwards::startFailureSentence(u"no agent"_s), u"Couldn't start it on this computer: no agent."_s);
}

TEST_F(PhoneForwardsTest, SearchClampsTheLimitAndLabelsHitsWithSessionNames)
{
    const WorkSession listed = heldSession(std::nullopt, u"Listed"_s);
    const WorkSession unlisted = heldSession(std::nullopt, u"Unlisted"_s);
    WorkSession renamed = listed;
    renamed.name = u"Listed later"_s;
    // The same session is listed twice under two names, and the later name is the one the hits
    // must show. The other session is left out, so its hits have no name to use and fall back to
    // the text of its id.
    fleet().setWorkSessions({listed, renamed});
    const WorkerID worker = WorkerID::random();
    for (const WorkSession& session : {listed, unlisted}) {
        // 40 messages in each session make 80 that match, more than the upper limit of 50, so a
        // limit of 100 that was not clamped could show.
        for (int i = 0; i < 40; ++i) {
            ChatMessage message;
            message.id = randomUuid();
            message.conversationID = worker.rawValue();
            message.author = ChatMessage::Author::worker(worker);
            message.body = ChatMessage::Body::text(u"quarterly report draft " + QString::number(i));
            message.sentAt = clock.now().addingSeconds(i);
            sessions->recordMessage(message, session.id, worker);
        }
    }
    SessionService& search = runtime->sessionService();
    // The limit is held between 1 and 50: 0 and -1 become 1, and 100 becomes 50. Checking that the
    // hits are not empty shows that 0 does not mean "no results".
    const struct {
        qint64 limit;
        qsizetype most;
    } limits[] = {{0, 1}, {-1, 1}, {100, 50}};
    for (const auto& c : limits) {
        const QList<SessionSearchHit> hits = runTask(search.searchSessions(u"quarterly"_s, c.limit));
        EXPECT_FALSE(hits.isEmpty()) << c.limit;
        EXPECT_LE(hits.size(), c.most) << c.limit;
    }
    // An FTS operator is searched as a plain word.
    EXPECT_NO_THROW(runTask(search.searchSessions(u"quarterly OR NEAR(\"draft\" *"_s, 10)));

    // With at most one hit for each message, 50 hits cannot all come from one session of 40, so
    // both labels have to appear.
    QSet<QString> labels;
    for (const SessionSearchHit& hit : runTask(search.searchSessions(u"report"_s, 50)))
        labels.insert(hit.sessionName);
    EXPECT_EQ(labels, (QSet<QString>{u"Listed later"_s, uuidText(unlisted.id.rawValue())}));
}

} // namespace
} // namespace quillmar::runtime::tests
