#include "QuillmarCompanion/HeadlessHost.h"

#include "QuillmarCompanion/DataPrivacy.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceStartup.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "adapters/Gateways/HookGateway.h"
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"

#include "protocol/Link/ReplayGuard.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace quillmar::companion {

namespace {

// One line of standard output, which scripts and tests read line by line. Status texts can
// carry names a phone or a worker chose: their controls are shown as marks, and a line feed
// as "␤", so no name can start a line of its own or drive the terminal.
void printLine(const QString& line)
{
    const QString shown = text::withVisibleMarks(line).replace(u'\n', u'\u2424');
    std::fputs(shown.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void logEscaped(const QString& reason)
{
    qCCritical(lcRuntime).noquote() << u"headless: stopped by an unexpected error: " + reason;
}

void logSecondSignal()
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("headless: second stop signal, exiting at once");
}

void logStopping()
{
    qCInfo(lcRuntime).noquote() << QStringLiteral("headless: stop signal, stopping");
}

} // namespace

HeadlessHost::HeadlessHost(const Clock& clock, UserDefaults& defaults, int signalFd, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_defaults(defaults),
      m_signals(signalFd, QSocketNotifier::Read),
      m_signalFd(signalFd),
      m_pairingLinkTimer(clock)
{
    connect(&m_signals, &QSocketNotifier::activated, this, &HeadlessHost::onSignal);
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::begin()
{
    auto running = run();
    Q_UNUSED(running);
}

QCoro::Task<void> HeadlessHost::run()
{
    QPointer<HeadlessHost> self(this);
    try {
        networking::CompanionIdentityStore::IdentityLoad load =
            co_await networking::CompanionIdentityStore::loadOrCreateIdentity(m_defaults, networking::hostMachineName());
        if (!self)
            co_return;
        if (m_stopping) {
            printLine(QStringLiteral("stopped"));
            finish(0);
            co_return;
        }
        runtime::Environment environment{.basics = {m_clock, m_defaults}};
        // The user's own agent keys, in the keyring beside the identity.
        environment.credentialVault = std::make_shared<runtime::CredentialVault>();
        environment.startup.identity = {load.identity.machineID, load.identity.machineName, load.identity.deviceID};
        // Envelopes to the phones are signed with this identity's key.
        // Its storage warnings go to the runtime's status, made below.
        // The local link and the relay uplink check replays with one guard and one marks file.
        const auto replayGuard = std::make_shared<link::ReplayGuard>(m_clock);
        const auto replayMarks = std::make_shared<transport::ReplayMarksFile>(
            privacy::dataFolder() + u'/' + QString::fromLatin1(transport::ReplayMarksFile::kFileName));
        m_pairing = std::make_shared<runtime::PairingCenter>(runtime::PairingCenter::Deps{
            .identity = load.identity, .clock = m_clock, .status = nullptr, .keychainService = {}, .relayToken = {},
            .hostName = {}, .defaults = &m_defaults, .replayGuard = replayGuard, .replayMarks = replayMarks});
        // The runtime's device id is this centre's identity's.
        environment.pairing = m_pairing;
        // The QUIC listener's identity lives beside the companion identity, in the keychain.
        const auto devices = std::make_shared<runtime::DeviceStartup>(runtime::DeviceStartup::Deps{.clock = m_clock});
        devices->setPairing(m_pairing);
        environment.startup.owners.devices = devices;
        // The local link over the pairing centre's trusted devices, made when the start-up
        // reaches it, with the runtime as its delegate.
        environment.startup.makeSessionServer = [this, replayGuard, replayMarks](
                                                    std::shared_ptr<runtime::ITransportIdentity> identity) {
            std::optional<transport::TransportIdentity> pinned;
            if (const auto* stored = dynamic_cast<const runtime::StoredTransportIdentity*>(identity.get()))
                pinned = stored->identity();
            return std::shared_ptr<runtime::ISessionServer>(runtime::LocalLinkServer::make(
                {.pairing = *m_pairing,
                 .devices = m_runtime->devices(),
                 .clock = m_clock,
                 .marksPath = privacy::dataFolder() + u'/' + QString::fromLatin1(transport::ReplayMarksFile::kFileName),
                 .identity = std::move(pinned),
                 .guard = replayGuard,
                 .marks = replayMarks,
                 .budget = gateways::HookGateway::processBudget()}));
        };
        if (m_composition)
            m_composition(environment);
        m_runtime = runtime::composeRuntime(std::move(environment));
        devices->setStatus(&m_runtime->status());
        m_pairing->setStatus(&m_runtime->status());
        connect(m_pairing.get(), &runtime::PairingCenter::pairingCompleted, this, [this] {
            m_paired = true;
            m_pairingLinkTimer.stop();
        });
        watch(*m_runtime);
        if (load.storageWarning)
            m_runtime->status().addStorageWarning(*load.storageWarning);
        // The settings the start-up writes (the listen port, the policy's version) reach the
        // file in one save as it ends, not one save in each turn that wrote one.
        m_defaults.holdSaves();
        // Its first status line comes with the run state `start` sets.
        m_runtime->start();
        Q_EMIT runtimeStarted(*m_runtime);
    } catch (const std::exception& failure) {
        logEscaped(messageOf(failure));
        if (self)
            finish(1);
    }
}

void HeadlessHost::watch(runtime::CompanionRuntime& hub)
{
    using runtime::CompanionRuntime;
    connect(&hub, &CompanionRuntime::statusMessageChanged, this, &HeadlessHost::printStatus);
    connect(&hub, &CompanionRuntime::isRunningChanged, this, &HeadlessHost::printStatus);
    connect(&hub, &CompanionRuntime::listeningPortChanged, this, &HeadlessHost::printStatus);
    connect(&hub.status(), &runtime::StatusService::storageWarningsChanged, this, &HeadlessHost::printWarnings);
    connect(&hub.startup(), &runtime::StartupService::startupEnded, this, &HeadlessHost::onStartupEnded);
}

void HeadlessHost::printStatus()
{
    if (!m_runtime || m_finished)
        return;
    if (const std::optional<QString> message = m_runtime->statusMessage(); message && *message != m_lastMessage) {
        m_lastMessage = *message;
        printLine(u"status: " + *message);
    }
    // While the hub stops, its listener closes before it stops running: the "Starting…" in
    // between is no state to report.
    if (m_stopping && m_runtime->isRunning())
        return;
    if (const QString text = m_runtime->statusText(); text != m_lastText) {
        m_lastText = text;
        printLine(u"status: " + text);
    }
}

void HeadlessHost::printWarnings()
{
    if (!m_runtime)
        return;
    const QStringList& warnings = m_runtime->status().storageWarnings();
    for (; m_warningsPrinted < warnings.size(); ++m_warningsPrinted)
        printLine(u"warning: " + warnings[m_warningsPrinted]);
}

void HeadlessHost::onStartupEnded()
{
    m_defaults.releaseSaves();
    if (m_stopping || m_finished)
        return;
    if (!m_runtime->isRunning()) {
        finish(1);
        return;
    }
    // The stores and records the start-up created are the user's alone before anyone is told.
    privacy::tightenQuietly();
    checkDefaultsWritten();
    printLine(u"ready: " + m_runtime->statusText());
    if (m_printPairingLinks)
        schedulePairingLink();
}

void HeadlessHost::schedulePairingLink()
{
    if (m_stopping || m_finished || m_paired)
        return;
    m_pairingLinkTask.emplace(printPairingLink());
}

QCoro::Task<void> HeadlessHost::printPairingLink()
{
    QPointer<HeadlessHost> self(this);
    const std::shared_ptr<runtime::PairingCenter> pairing = m_pairing;
    co_await pairing->refreshPairingPayload();
    if (!self || m_stopping || m_finished || m_paired)
        co_return;
    if (const std::optional<QString>& link = pairing->pairingPayloadURL())
        printLine(u"pairing: " + *link);
    m_pairingLinkTimer.start(kPairingLinkInterval, [this] { schedulePairingLink(); });
}

void HeadlessHost::onSignal()
{
    char byte = 0;
    if (::read(m_signalFd, &byte, 1) != 1)
        return;
    if (m_stopping) {
        logSecondSignal();
        // The clean stop is given up, but no agent it would have ended outlives the program.
        killProcessGroups(m_childGroups + childProcessGroups());
        std::fflush(stdout);
        ::_exit(1);
    }
    beginStop();
}

void HeadlessHost::requestStop()
{
    if (m_stopping || m_finished)
        return;
    beginStop();
}

void HeadlessHost::beginStop()
{
    m_stopping = true;
    // The agents' groups as they are now: a leader the clean stop ends first may leave the
    // rest of its group behind when a second signal cuts the stop short.
    m_childGroups = childProcessGroups();
    logStopping();
    // Without a runtime yet, the run stops once the identity has loaded.
    if (m_runtime) {
        auto stopping = stop();
        Q_UNUSED(stopping);
    }
}

QCoro::Task<void> HeadlessHost::stop()
{
    QPointer<HeadlessHost> self(this);
    try {
        const qsizetype unsaved = co_await m_runtime->startup().shutDown();
        if (!self)
            co_return;
        privacy::tightenQuietly();
        checkDefaultsWritten();
        printStatus();
        printLine(QStringLiteral("stopped"));
        finish(unsaved > 0 ? 1 : 0);
    } catch (const std::exception& failure) {
        logEscaped(messageOf(failure));
        if (self)
            finish(1);
    }
}

void HeadlessHost::checkDefaultsWritten()
{
    if (m_defaultsWarned)
        return;
    m_defaults.sync();
    // The listen port the start-up keeps, read back from the file itself: every handle on the
    // file shares one cache, which holds it whether or not it was written.
    const QString key = QStringLiteral("companion.listenPort");
    const qint64 port = m_defaults.intValue(key, -1);
    QFile file(m_defaults.filePath());
    if (port < 0 || (file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray("listenPort=" + QByteArray::number(port)))))
        return;
    // Said once: without the file the listen port, among others, changes at every launch.
    m_defaultsWarned = true;
    qCWarning(lcRuntime).noquote() << u"settings: " + m_defaults.filePath()
            + u" could not be written; the listen port and the other settings will not be kept for the next launch";
}

void HeadlessHost::finish(int code)
{
    if (m_finished)
        return;
    m_finished = true;
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

} // namespace quillmar::companion

#include "moc_HeadlessHost.cpp"
