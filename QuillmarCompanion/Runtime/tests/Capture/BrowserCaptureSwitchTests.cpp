// The browser-capture switch of the capture service: the real capture server on free loopback
// ports with its token in the private keyring, the real capture inbox on the drop folder of the
// test's private home, the shared suite read as the capture handler reads it, and the runtime
// status the phones are sent recorded whole.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Hub/ForwardedStartupCapture.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"

#include "QuillmarCore/Capture/CaptureContainer.h"
#include "QuillmarCore/Capture/CaptureReadiness.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/FakeBroadcaster.h"
#include "support/RecordingStatusLine.h"
#include "support/FakeRuntimeFacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Each call opens the shared suite through a new QSettings object, so a check does not lean on one
// held since before the switch moved. The INI format stores values as text, and the checks convert
// what they read with toString, toInt or toByteArray.
std::unique_ptr<QSettings> captureSuite()
{
    return std::make_unique<QSettings>(UserDefaults::appGroupFilePath(), QSettings::IniFormat);
}

class BrowserCaptureSwitch : public quillmar::tests::PrivateKeyringTest {
protected:
    // The order matters: the dependencies are filled in before the service is built from them, and
    // the status line can only be set up afterwards because its lambda asks the service for its
    // runtime facts. Capture itself stays off; each test turns it on.
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        ASSERT_TRUE(m_home.isValid());
        {
            // Keys left in the suite by an earlier run could pass for ones the service wrote, so
            // it is emptied first. The sync writes the clearing to the file before another reader
            // opens it.
            auto suite = captureSuite();
            suite->clear();
            suite->sync();
        }
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath(u"defaults.ini"_s));
        // Numbers the keychain service names within the process: the first test set up gets a name
        // ending in 1, the next in 2, so no test reads a token stored by another.
        static std::atomic<int> serial = 0;
        CaptureOutboxService::Deps deps{.basics = {m_clock, *m_defaults}, .applicationSupport = m_home.path()};
        std::vector<std::unique_ptr<QTcpServer>> holders;
        // Port 0 lets the system pick a free port. Both listeners stay open until SetUp returns,
        // which keeps the second pick from repeating the first; they then close, and the ports are
        // free for the server.
        for (int i = 0; i < 2; ++i) {
            holders.push_back(std::make_unique<QTcpServer>());
            ASSERT_TRUE(holders.back()->listen(QHostAddress::LocalHost, 0));
            m_ports.push_back(holders.back()->serverPort());
        }
        deps.captureIngressOptions.candidatePorts = m_ports;
        deps.captureIngressOptions.keychainService = u"com.quillmar.tests.capture-switch.%1"_s.arg(++serial);
        // Reads m_cases at the time of the call, so a test may fill the list after SetUp as long
        // as it does so before turning capture on.
        deps.captureCases = [this] { return m_cases; };
        // Stands in for the registry: it keeps the publish function it is handed and counts the
        // calls. Nothing else assigns m_hook, so its state shows what the service passed last.
        deps.captureIngressHook = [this](std::function<void(const QList<CaptureCase>&)> publish) {
            m_hook = std::move(publish);
            ++m_hookCalls;
        };
        m_capture = std::make_unique<CaptureOutboxService>(std::move(deps));
        // The runtime status as the status service builds it: browser capture from the runtime
        // facts.
        m_status->runtimeStatus = [facts = m_capture->runtimeFacts(std::make_shared<quillmar::runtime::tests::FakeRuntimeFacts>())] {
            MacRuntimeStatus status;
            status.browserCaptureEnabled = facts->captureIngressExists();
            return status;
        };
        m_capture->ports().status.bind(m_status);
        m_capture->ports().broadcaster.bind(m_phones);
    }

    void turn(bool enabled) { runWithin(m_capture->setBrowserCaptureEnabled(enabled), 20s); }

    // The browser capture switch of each runtime status sent to the phones.
    QList<std::optional<bool>> captureSent() const
    {
        // An entry is empty when a status left the field unset, which keeps "not reported" apart
        // from "off" in the comparisons.
        QList<std::optional<bool>> sent;
        for (const MacRuntimeStatus& status : m_phones->statuses)
            sent.append(status.browserCaptureEnabled);
        return sent;
    }

    QTemporaryDir m_home;
    ManualClock m_clock{Date::fromUnixSeconds(1'800'000'000)};
    std::unique_ptr<UserDefaults> m_defaults;
    std::vector<quint16> m_ports;
    QList<CaptureCase> m_cases;
    std::function<void(const QList<CaptureCase>&)> m_hook;
    int m_hookCalls = 0;
    std::shared_ptr<RecordingStatusLine> m_status = std::make_shared<RecordingStatusLine>();
    std::shared_ptr<FakeBroadcaster> m_phones = std::make_shared<FakeBroadcaster>();
    // Declared last and so destroyed first: its dependencies refer to the clock, the defaults and
    // this fixture, which must all outlive it.
    std::unique_ptr<CaptureOutboxService> m_capture;
};

TEST_F(BrowserCaptureSwitch, OnTwiceMakesOneServerAndSendsOneStatusOffAlwaysSendsIt)
{
    m_cases = {{u"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"_s, u"Report"_s}};
    turn(true);
    ASSERT_NE(m_capture->captureIngress(), nullptr);
    // Kept to compare with the pointer after the second turn-on; the same address means the
    // running server was left in place.
    CaptureIngressServer* server = m_capture->captureIngress();
    // Both candidate ports are free here, and the first in the list is taken.
    EXPECT_EQ(m_capture->captureIngressPort(), m_ports.front());
    ASSERT_NE(m_capture->safariCaptureInbox(), nullptr);
    EXPECT_TRUE(m_capture->safariCaptureInbox()->isWatching());
    EXPECT_EQ(captureSuite()->value(u"quillmar.captureReady"_s).toString(), u"true"_s);
    EXPECT_EQ(captureSuite()->value(u"quillmar.captureReason"_s).toString(), QString());
    EXPECT_EQ(CaptureContainer::readCaseList(), m_cases);
    EXPECT_EQ(captureSuite()->value(u"companion.captureIngressPort"_s).toInt(), m_ports.front());

    // The registry's snapshots republish the list through the hook while the server runs.
    ASSERT_TRUE(m_hook);
    // Passing an empty list replaces the single published case, so the suite goes from one entry
    // to "[]" without the switch being touched.
    m_hook({});
    EXPECT_EQ(captureSuite()->value(u"companion.captureCases"_s).toByteArray(), "[]");

    turn(true);
    EXPECT_EQ(m_capture->captureIngress(), server);
    // One entry after two turn-ons: the repeated one sent no status, and the next line shows that
    // it did not install the hook again either.
    EXPECT_EQ(captureSent(), (QList<std::optional<bool>>{true}));
    EXPECT_EQ(m_hookCalls, 1);

    turn(false);
    EXPECT_EQ(m_capture->captureIngress(), nullptr);
    EXPECT_EQ(m_capture->captureIngressPort(), std::nullopt);
    EXPECT_EQ(m_capture->safariCaptureInbox(), nullptr);
    // The service must have called the hook once more with an empty function, since that is the
    // one way m_hook can become empty. The registry is thereby left with nothing to publish
    // through.
    EXPECT_FALSE(m_hook);
    auto suite = captureSuite();
    EXPECT_EQ(suite->value(u"quillmar.captureReady"_s).toString(), u"false"_s);
    EXPECT_EQ(suite->value(u"quillmar.captureReason"_s).toString(),
              u"Browser capture is off in Quillmar on this computer \u2014 turn it on in Settings \u203a Browser capture."_s);
    // The keys have to be absent, not merely blank. With capture on and no cases the list is
    // present as "[]", so a reader can tell the two states apart.
    for (const QString& key : {u"companion.captureIngressPort"_s, u"companion.captureIngressToken"_s, u"companion.captureCases"_s})
        EXPECT_FALSE(suite->contains(key)) << key.toStdString();

    // Off when off: readiness stays, the fields stay empty, and the phones hear it again.
    turn(false);
    EXPECT_EQ(m_capture->captureIngress(), nullptr);
    // Turning off is not skipped when capture is already off: two turn-offs give two false
    // entries, while two turn-ons gave a single true.
    EXPECT_EQ(captureSent(), (QList<std::optional<bool>>{true, false, false}));
}

TEST_F(BrowserCaptureSwitch, WithEveryPortBusyCaptureIsOnWithoutAPortAndTheDropFolderWatched)
{
    // Lives until the end of the test body, so both candidate ports stay taken during the whole
    // turn-on.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (const quint16 port : m_ports) {
        holders.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(holders.back()->listen(QHostAddress::LocalHost, port));
    }
    // Before the session store is open the case list is empty.
    turn(true);
    // The server object exists although it has no port. A non-null captureIngress() therefore
    // means that capture is on, not that requests can reach it.
    EXPECT_NE(m_capture->captureIngress(), nullptr);
    EXPECT_EQ(m_capture->captureIngressPort(), std::nullopt);
    ASSERT_NE(m_capture->safariCaptureInbox(), nullptr);
    EXPECT_TRUE(m_capture->safariCaptureInbox()->isWatching());
    EXPECT_EQ(captureSuite()->value(u"companion.captureCases"_s).toByteArray(), "[]");
    EXPECT_FALSE(captureSuite()->contains(u"companion.captureIngressPort"_s));
    // The phones are told true even without a port, because the status follows the existence of
    // the server.
    EXPECT_EQ(captureSent(), (QList<std::optional<bool>>{true}));
}

TEST_F(BrowserCaptureSwitch, CallsRunOneAfterAnother)
{
    // The turn-off is asked for while the turn-on still waits for the keychain: it runs after
    // it, so capture ends off with nothing left listening or published.
    auto on = m_capture->setBrowserCaptureEnabled(true);
    // Asked for before either task is awaited; awaiting the first one here would hide any overlap
    // between the two.
    auto off = m_capture->setBrowserCaptureEnabled(false);
    runWithin(std::move(on), 20s);
    runWithin(std::move(off), 20s);
    EXPECT_EQ(m_capture->captureIngress(), nullptr);
    EXPECT_EQ(m_capture->captureIngressPort(), std::nullopt);
    EXPECT_EQ(m_capture->safariCaptureInbox(), nullptr);
    // Both statuses in this order show that the turn-on ran to its end and was not dropped in
    // favour of the later call.
    EXPECT_EQ(captureSent(), (QList<std::optional<bool>>{true, false}));
    EXPECT_EQ(captureSuite()->value(u"quillmar.captureReady"_s).toString(), u"false"_s);
    EXPECT_FALSE(captureSuite()->contains(u"companion.captureIngressPort"_s));
    QTcpServer again;
    // Binding the port again tests the socket itself; the null pointers above would not reveal a
    // listener that was still open.
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, m_ports.front())) << "the server still listens";
}

TEST_F(BrowserCaptureSwitch, TheRuntimesFunctionsListNoCasesBeforeTheStoreAndNothingIsFiledOnceItIsGone)
{
    // The runtime's own functions, over an ingest whose session store is not open yet.
    auto ingest = std::make_shared<CaptureIngest>();
    // A reference to the service's live dependencies, changed after it was built but before
    // capture is turned on.
    CaptureOutboxService::Deps& deps = m_capture->ports();
    deps.captureIngest = captureIngestFunction(ingest);
    deps.captureCases = captureCasesFunction(ingest);
    deps.captureHandOver = captureHandoverFunction(ingest);
    // Held weakly, because a shared pointer in this lambda would keep the ingest alive past the
    // reset further down. Once it is gone the hook does nothing.
    deps.captureIngressHook = [held = std::weak_ptr<CaptureIngest>(ingest)](
                                  std::function<void(const QList<CaptureCase>&)> publish) {
        if (const auto alive = held.lock())
            alive->setIngressHook(CaptureIngressHook{std::move(publish)});
    };
    turn(true);
    EXPECT_EQ(captureSuite()->value(u"companion.captureCases"_s).toByteArray(), "[]");
    // Shows that the publish function reached the ingest through the hook above.
    EXPECT_TRUE(ingest->ingressRunning());
    const quint16 port = m_capture->captureIngressPort().value_or(0);
    ASSERT_NE(port, 0);
    // The request needs the token the server itself stored; without a valid one the answer could
    // be about authorisation and not about the missing sessions.
    const QByteArray token = runWithin(m_capture->captureIngress()->storedToken(), 20s).value_or(QString()).toUtf8();
    ASSERT_FALSE(token.isEmpty());

    // The runtime goes while a request's body is still arriving: it is answered, nothing filed.
    const QByteArray body = R"({"title":"late","url":"https://example.org"})";
    quillmar::testing::RawHttpClient request(port);
    // Content-Length announces all 44 bytes of the body, but only the first 10 are sent, so the
    // server has to keep the request open for the other 34.
    request.write("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.first(10));
    ASSERT_TRUE(request.connected() || quillmar::tests::waitUntil([&] { return request.connected(); }, 60000));
    // Happens between the two halves of the body, so the request began with an ingest and
    // completes without one.
    ingest.reset();
    request.write(body.sliced(10));
    EXPECT_TRUE(request.waitClosed(5000));
    EXPECT_EQ(request.status(), 503);
    EXPECT_EQ(request.body(), R"({"error":"sessions unavailable"})");
    // The loss of the ingest ends one request with a 503, not the server.
    EXPECT_TRUE(m_capture->captureIngress()->isListening());
    turn(false);
}

TEST_F(BrowserCaptureSwitch, ACaptureDroppedBeforeTheStoreOpensWaitsAndIsFiledOnceItOpens)
{
    // The runtime's hand-over over the service's stores, which open only later.
    RuntimeStores stores(RuntimeStores::Deps{.basics = {m_clock, *m_defaults},
                                             .applicationSupport = m_home.path(),
                                             .temporaryFolder = {},
                                             .defaultCatalogEndpoint = {}});
    auto ingest = std::make_shared<CaptureIngest>();
    // Asks the stores on each call and keeps no pointer, so the ingest sees the session manager as
    // soon as it is set.
    ingest->ports().sessions = [&stores] { return stores.sessions(); };
    ingest->ports().clock = &m_clock;
    m_capture->ports().stores.bind(stores);
    m_capture->ports().captureHandOver = captureHandoverFunction(ingest);
    const QJsonObject message{{u"title"_s, u"Early page"_s}, {u"url"_s, u"https://early.example"_s}};
    // Written before capture is on, so the inbox has to pick up a file that was already there when
    // it began watching.
    const std::optional<QString> dropped = CaptureContainer::writeDropFile(message);
    ASSERT_TRUE(dropped);
    const QString folder = CaptureContainer::incomingFolder().value_or(QString());
    ASSERT_FALSE(folder.isEmpty());
    const auto waiting = [&] { return QDir(folder).entryList({u"*.json"_s}, QDir::Files); };

    // Must be in place before the turn-on, or the line waited for below could be logged unseen.
    quillmar::tests::LogCapture log("com.quillmar.core.safari-capture-inbox");
    turn(true);
    ASSERT_TRUE(m_capture->safariCaptureInbox());
    ASSERT_TRUE(quillmar::tests::waitUntil(
        [&] { return log.lines.join(u'\n').contains(u"waiting: this computer has no session store yet"_s); }, 60000))
        << log.lines.join(u'\n').toStdString();
    // Put back, not deleted.
    EXPECT_EQ(waiting(), QStringList{*dropped});

    const std::shared_ptr<sessions::SessionManager> manager = sessions::SessionManager::memoryOnly(u"test"_s);
    // The only change made here: no new file and no second turn-on, so opening the store is what
    // gets the waiting capture filed.
    stores.setSessions(manager);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !manager->allSessions().isEmpty(); }, 60000));
    EXPECT_EQ(manager->allSessions().first().name, u"Early page"_s);
    // Waited for separately, as the file may still be in the folder at the moment the session
    // appears.
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return waiting().isEmpty(); }, 60000));
    // Capture goes off while the stores and the ingest still exist; the fixture's service outlives
    // these locals.
    turn(false);
}

TEST_F(BrowserCaptureSwitch, TheStartUpTurnsCaptureOnOnlyWhenTheSettingIsTrue)
{
    ForwardedStartupCapture startup(ForwardedStartupCapture::Owners{
        .capture = m_capture.get(),
        .defaults = m_defaults.get(),
        .skillPacks = nullptr});
    const QString key = u"companion.captureIngressEnabled"_s;
    // The missing setting has to come first, since the second round writes false under the key and
    // it is no longer missing after that.
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(false)}) {
        if (stored)
            m_defaults->setBool(key, *stored);
        runWithin(startup.enableBrowserCapture(), 20s);
        EXPECT_EQ(m_capture->captureIngress(), nullptr);
        // Nothing is published: the suite keeps what an earlier run left.
        EXPECT_FALSE(captureSuite()->contains(u"quillmar.captureReady"_s));
        EXPECT_TRUE(captureSent().isEmpty());
    }
    // The same startup object is used again, so the setting is read at each call and not once when
    // the object is made.
    m_defaults->setBool(key, true);
    runWithin(startup.enableBrowserCapture(), 20s);
    EXPECT_NE(m_capture->captureIngress(), nullptr);
    EXPECT_EQ(captureSuite()->value(u"quillmar.captureReady"_s).toString(), u"true"_s);
    EXPECT_EQ(captureSent(), (QList<std::optional<bool>>{true}));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
