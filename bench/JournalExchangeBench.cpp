// A supervisor's session journal of 5 000 entries handed over to this computer in pages of 50: a
// phone peer on loopback plays the supervisor a paired phone introduced, answers each sealed
// `sessionJournalRequest` from its own session manager with a sealed `sessionJournal` page,
// and the runtime folds each page through its intake, router and `SupervisorService` and asks
// for the next; the pass ends when this computer holds the last entry. Against that, the same 100
// pages folded by `SessionManager::foldJournal` called directly into a fresh store ("ratio" =
// exchange time / direct time; the aim is at most 2). Not a Google Benchmark: each pass is one
// timed hand-over; the median of the passes is printed.
//
// Run from a Release build: build-bench/bench/quillmar_journalexchangebench [--passes N]

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "LinkPhoneBench.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;

constexpr int kEntries = 5000;
constexpr qint64 kPage = runtime::SupervisorService::kJournalPageLimit;

QCoro::Task<QString> relayToken()
{
    co_return QStringLiteral("relay-token-for-the-bench");
}

using bench::drainToVisionPin;
using bench::median;
using bench::sendOn;

struct Setup {
    QTemporaryDir dir;
    ManualClock clock;
    // The hub over the tests' harness; its session stores are the bench's own, a fresh one a
    // pass (below).
    runtime::tests::HubHarness harness{dir.path(), clock};
    networking::CompanionIdentity mac = networking::makeCompanionIdentity(
        randomUuid(), randomUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("desk"));
    std::shared_ptr<runtime::PairingCenter> center = std::make_shared<runtime::PairingCenter>(
        runtime::PairingCenter::Deps{.identity = mac, .clock = clock, .status = nullptr, .keychainService = {},
                                     .relayToken = &relayToken, .hostName = {},
                                     .defaults = nullptr, .replayGuard = nullptr, .replayMarks = nullptr});
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    std::shared_ptr<runtime::LocalLinkServer> link;
    // The supervisor: its machine and device, its keys, its link and the journal it holds.
    QUuid boxMachine = randomUuid();
    DeviceID boxID = DeviceID::random();
    QByteArray boxKey = crypto::SecureRandom::bytes(32);
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();
    std::optional<link::PayloadSealer> sealer;
    std::unique_ptr<testing::PhonePeer> box;
    std::shared_ptr<sessions::SessionManager> holder;
    WorkSessionID held = WorkSessionID::random();
    QList<SessionJournalEntry> written;
    int pass = 0;
    // The supervisor's own page reads during the exchanges, summed.
    qint64 readNanoseconds = 0;

    SupervisorIntroduction introduction() const
    {
        return SupervisorIntroduction{.machineID = boxMachine,
                                      .deviceID = boxID.rawValue(),
                                      .name = QStringLiteral("Box"),
                                      .relayToken = QStringLiteral("relay-token-of-box"),
                                      .signingKey = crypto::Ed25519PrivateKey::fromRaw(boxKey).publicKey(),
                                      .agreementKey = agreement.publicKey().rawRepresentation(),
                                      .containerName = QStringLiteral("quillmar-supervisor-box"),
                                      .sessions = {held}};
    }

    // A fresh session store for this computer, so that each pass folds the whole journal anew.
    std::shared_ptr<sessions::SessionManager> freshManager()
    {
        return runTask(sessions::SessionManager::open(
            dir.filePath(QStringLiteral("mac-%1.sqlite").arg(++pass)), mac.machineID));
    }

    bool start()
    {
        holder = runTask(sessions::SessionManager::open(dir.filePath(QStringLiteral("box.sqlite")), boxMachine));
        holder->sessionOrCreate(held, QStringLiteral("Filing"), boxID, std::nullopt, {}, clock.now());
        holder->setAuthority(boxMachine, held, clock.now());
        for (int i = 0; i < kEntries; ++i) {
            if (!runTask(holder->appendJournal(held, SessionJournalEntry::Kind::checkpoint,
                                               QString(u"step " + QString::number(i)), clock.now())))
                return false;
        }
        written = runTask(holder->loadJournal(held))->entries();
        if (written.size() != kEntries)
            return false;

        runtime::Environment environment = harness.environment();
        environment.pairing = center;
        runtime = runtime::composeRuntime(std::move(environment));
        runtime->stores().setSessions(freshManager());
        sealer = link::PayloadSealer::initAgreementKeys(agreement, crypto::X25519PublicKey::fromRaw(mac.agreementPublicKey),
                                                        runTask(relayToken()));
        link = runtime::LocalLinkServer::make({.pairing = *center,
                                               .devices = runtime->devices(),
                                               .clock = clock,
                                               .marksPath = dir.filePath(QStringLiteral("marks.json")),
                                               .identity = std::nullopt});
        runtime->devices().setServer(link);
        runTask(link->start(QStringLiteral("desk"), 0, false));
        // A paired phone introduces the supervisor; the introduction trusts it (its first
        // request finds it not yet on the link).
        runTask(runtime->supervisors().acceptSupervisorIntroduction(introduction(), DeviceID::random()));
        box = std::make_unique<testing::PhonePeer>(boxID, std::make_shared<testing::RawSigningKeyProvider>(boxKey), 0,
                                                   clock);
        box->setPeerSigningKey(mac.signingPublicKey);
        box->connectTo(QStringLiteral("127.0.0.1"), *link->boundPort());
        QElapsedTimer limit;
        limit.start();
        while (box->state() == testing::PhonePeer::State::connecting && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (box->state() != testing::PhonePeer::State::connected)
            return false;
        runTask(sendOn(*box, Payload::VisionPinRequestCase{}));
        QCoro::Task<bool> bound = drainToVisionPin(box->inbound(), *sealer);
        return runTask(bound, std::chrono::milliseconds(10'000));
    }

    // The supervisor's side: each request answered with its page from the holder, until the
    // page that has no more; the number of pages sent.
    QCoro::Task<int> answerRequests()
    {
        int pages = 0;
        for (;;) {
            std::optional<link::Envelope> envelope = co_await box->inbound().next();
            if (!envelope)
                co_return pages;
            std::optional<Payload> opened;
            try {
                opened = sealer->open(envelope->payload);
            } catch (const std::exception&) {
                continue;
            }
            const auto* request = opened->as<Payload::SessionJournalRequestCase>();
            if (!request)
                continue;
            const SessionJournalCursor cursor{.afterTenure = request->afterTenure, .afterOrdinal = request->afterOrdinal};
            QElapsedTimer reading;
            reading.start();
            sessions::SessionManager::JournalPage page = co_await holder->journalPage(held, cursor, request->limit);
            readNanoseconds += reading.nsecsElapsed();
            const bool more = page.hasMore;
            // Made before the await: GCC 12 destroys a temporary of a co_await expression twice.
            Payload answer = sealer->seal(Payload::SessionJournalCase{
                .sessionID = held, .entries = std::move(page.entries), .hasMore = more, .gap = page.gap});
            co_await sendOn(*box, std::move(answer));
            ++pages;
            if (!more)
                co_return pages;
        }
    }

    // One whole hand-over over the link, in seconds; negative when this computer did not get it all.
    double exchangePass()
    {
        const std::shared_ptr<sessions::SessionManager> manager = freshManager();
        runtime->stores().setSessions(manager);
        QElapsedTimer timer;
        timer.start();
        // The introduction again (the same keys): the session is made here and asked for.
        QCoro::Task<int> answering = answerRequests();
        runTask(runtime->supervisors().acceptSupervisorIntroduction(introduction(), DeviceID::random()));
        const int pages = runTask(answering, std::chrono::milliseconds(120'000));
        const quint64 last = written.last().ordinal;
        QElapsedTimer limit;
        limit.start();
        while (runTask(manager->journalEndCursor(held)).afterOrdinal != last && limit.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const bool whole = runTask(manager->journalEndCursor(held)).afterOrdinal == last;
        if (!whole || pages != kEntries / kPage)
            std::fprintf(stderr, "the hand-over took %d pages and %s\n", pages, whole ? "ended" : "did not end");
        return whole ? seconds : -1;
    }

    // The same pages folded directly into a fresh store, in seconds.
    double directPass()
    {
        const std::shared_ptr<sessions::SessionManager> manager = freshManager();
        manager->sessionOrCreate(held, QStringLiteral("Box"), boxID, std::nullopt, {}, clock.now());
        manager->setAuthority(boxMachine, held, clock.now());
        std::vector<sessions::SessionManager::JournalPage> pages;
        SessionJournalCursor cursor;
        for (;;) {
            sessions::SessionManager::JournalPage page = runTask(holder->journalPage(held, cursor, kPage));
            if (page.entries.isEmpty())
                break;
            cursor = SessionJournalCursor{.afterTenure = page.entries.last().tenure,
                                          .afterOrdinal = page.entries.last().ordinal};
            const bool more = page.hasMore;
            pages.push_back(std::move(page));
            if (!more)
                break;
        }
        QElapsedTimer timer;
        timer.start();
        for (sessions::SessionManager::JournalPage& page : pages)
            runTask(manager->foldJournal(held, boxMachine, page.entries, page.hasMore, page.gap, {}));
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return runTask(manager->journalEndCursor(held)).afterOrdinal == written.last().ordinal ? seconds : -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int passes = bench::quietPasses(5);

    Setup setup;
    if (!setup.start()) {
        std::fprintf(stderr, "the supervisor did not bind to the local link\n");
        return 1;
    }
    std::vector<double> exchange;
    std::vector<double> direct;
    for (int pass = 0; pass < passes; ++pass) {
        const double linked = setup.exchangePass();
        const double alone = setup.directPass();
        if (linked < 0 || alone < 0) {
            std::fprintf(stderr, "this computer did not hold the whole journal\n");
            return 1;
        }
        exchange.push_back(linked);
        direct.push_back(alone);
    }
    std::printf("journal: %d entries in pages of %lld; %d passes\n", kEntries, static_cast<long long>(kPage), passes);
    std::printf("direct foldJournal of the pages: %.0f ms a pass\n", median(direct) * 1000);
    std::printf("exchange with the supervisor over loopback: %.0f ms a pass (ratio %.2f)\n", median(exchange) * 1000,
                median(exchange) / median(direct));
    std::printf("  of which the supervisor's page reads: %.0f ms a pass (mean)\n",
                static_cast<double>(setup.readNanoseconds) / 1e6 / passes);
    return 0;
}
