// The companion's headless host with a session plan, for the plan's end-to-end test: the
// headless program as it ships, except for the sandboxed spawn. That runs each step's worker
// through the agent shim of the source tree under this machine's node rather than in a box,
// with the step's inbox and outbox where a box has them (its staging folder and the folder
// beside it) and its ingest token minted by the program for the step's name, so the worker
// registers with the program's own ingest gateway: the registration, the plan's digests, the
// end of each turn and the hand-off to the next step are the product's. Once the start-up has
// run, the plan's first step is staged as an automation's Flow stages it and its worker started.
//
// Besides the host's own lines it prints "step: <worker name>" for each step worker it starts
// and "event: <kind>" for each event the bus delivers.
//
// Built for the end-to-end tests, never installed; stopped like the headless program.
//
//   plan_e2e_host <shim.js> <plan.json>

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "models/Coding/Coding.h"
#include "models/Sessions/SessionPlan.h"
#include "models/Workers/Worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using quillmar::runtime::CompanionRuntime;

constexpr QStringView kInboxMount = u":/app/inbox";

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// Prints the bus's events as they are delivered, until the bus goes.
void printEvents(CompanionRuntime& hub)
{
    const std::shared_ptr<quillmar::registry::EventBus> bus = hub.stores().bus();
    if (!bus)
        return;
    auto subscription = std::make_shared<quillmar::registry::EventSubscription>(bus->subscribe());
    auto* timer = new QTimer(&hub);
    QObject::connect(timer, &QTimer::timeout, timer, [subscription, timer] {
        for (const quillmar::WorkerEvent& event : subscription->takeAll())
            printLine(u"event: "_s + event.kind.caseName());
        if (subscription->isEnded())
            timer->stop();
    });
    timer->start(20);
}

// Each step's worker: the shim under node, in an app folder of its own whose inbox and outbox
// are the step's staging folder and the folder beside it.
class ShimStepSpawn final : public quillmar::runtime::ISandboxSpawn {
public:
    ShimStepSpawn(QString node, QString shim) : m_node(std::move(node)), m_shim(std::move(shim)) {}
    ~ShimStepSpawn() override { stopAll(); }

    QPointer<CompanionRuntime> hub;

    QSet<QString> deterministicSpawnNames() const override { return {}; }

    QCoro::Task<bool> spawnSandboxedWorker(quillmar::runtime::SandboxedSpawn spawn) override
    {
        co_return start(spawn);
    }

    bool start(const quillmar::runtime::SandboxedSpawn& spawn)
    {
        if (!hub || !m_apps.isValid())
            return false;
        QString staging;
        for (const QString& mount : spawn.extraMounts) {
            if (mount.endsWith(kInboxMount))
                staging = mount.chopped(kInboxMount.size());
        }
        if (staging.isEmpty())
            return false;
        const QString app = m_apps.filePath(spawn.name);
        if (!QDir().mkpath(app + u"/work"_s) || !QDir().mkpath(staging + u"__outbox"_s)
            || !QFile::link(staging, app + u"/inbox"_s) || !QFile::link(staging + u"__outbox"_s, app + u"/outbox"_s))
            return false;

        // The ingest token the program mints for a worker of this name, and its gateway's port.
        const std::optional<QString> endpoint = hub->gateways().ingestEndpoint();
        const std::optional<QString> token = hub->gateways().mintIngestToken(spawn.name);
        const QUrl gateway(endpoint.value_or(QString()));
        if (!endpoint || !token || gateway.port() <= 0)
            return false;
        if (spawn.prompt && !spawn.prompt->isEmpty())
            hub->launch().registrationNotes().prompt.set(spawn.name, *spawn.prompt);
        // As the program's own box start does: the spawn's metadata reaches the registered worker.
        if (!spawn.metadata.isEmpty())
            hub->launch().registrationNotes().spawnMetadata.set(spawn.name, spawn.metadata);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUILLMAR_APP_ROOT"_s, app);
        environment.insert(u"QUILLMAR_INGEST_URL"_s, u"http://127.0.0.1:%1"_s.arg(gateway.port()));
        environment.insert(u"QUILLMAR_INGEST_TOKEN"_s, *token);
        environment.insert(u"QUILLMAR_WORKER_NAME"_s, spawn.name);
        environment.insert(u"QUILLMAR_RUNTIME"_s, u"claude-code"_s);
        auto* shim = new QProcess(hub);
        shim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shim->setStandardOutputFile(QProcess::nullDevice());
        shim->setProcessEnvironment(environment);
        shim->setWorkingDirectory(app + u"/work"_s);
        shim->start(m_node, {m_shim});
        if (!shim->waitForStarted(10'000)) {
            shim->deleteLater();
            return false;
        }
        m_shims.append(shim);
        printLine(u"step: "_s + spawn.name);
        return true;
    }

    // Each shim is asked to end, and made to end when it does not within 5 s.
    void stopAll()
    {
        for (const QPointer<QProcess>& shim : std::as_const(m_shims)) {
            if (shim && shim->state() != QProcess::NotRunning)
                shim->terminate();
        }
        for (const QPointer<QProcess>& shim : std::as_const(m_shims)) {
            if (shim && shim->state() != QProcess::NotRunning && !shim->waitForFinished(5'000))
                shim->kill();
        }
        m_shims.clear();
    }

private:
    QString m_node;
    QString m_shim;
    QTemporaryDir m_apps;
    QList<QPointer<QProcess>> m_shims;
};

// The plan's first step: its plan staged in its staging folder, its worker started.
void startFirstStep(CompanionRuntime& hub, ShimStepSpawn& steps, const QByteArray& planJSON)
{
    quillmar::SessionPlan plan;
    try {
        plan = quillmar::decodeJson<quillmar::SessionPlan>(planJSON);
    } catch (const std::exception& error) {
        printLine(u"plan: not read: "_s + QString::fromUtf8(error.what()));
        return;
    }
    if (plan.steps.isEmpty())
        return;
    const quillmar::PlannedStep& first = plan.steps.first();
    const QString name = quillmar::Worker::nameSlug(first.name) + u"-00001"_s;
    const QString staging =
        quillmar::runtime::SandboxPaths::stagingRoot(hub.launch().ports().applicationSupport) + u'/' + name;
    QSaveFile file(staging + u"/_plan.json"_s);
    if (!QDir().mkpath(staging) || !file.open(QIODevice::WriteOnly) || file.write(planJSON) != planJSON.size()
        || !file.commit()) {
        printLine(u"plan: not staged"_s);
        return;
    }
    quillmar::runtime::SandboxedSpawn spawn;
    spawn.name = name;
    spawn.runtime = first.recipe.runtime;
    spawn.prompt = first.prompt;
    spawn.stepName = first.name;
    spawn.extraMounts = {staging + kInboxMount};
    // The digest of the plan as staged, which the worker's plan must match, as a dispatch records it.
    spawn.metadata = quillmar::StringMap{
        {u"planDigest"_s, QString::fromLatin1(QCryptographicHash::hash(planJSON, QCryptographicHash::Sha256).toHex())}};
    if (!steps.start(spawn))
        printLine(u"step: not started: "_s + name);
}

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = quillmar::companion::installStopSignals();
    if (stopSignals < 0 || argc != 3) {
        std::fputs("usage: plan_e2e_host <shim.js> <plan.json>\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    quillmar::companion::setUpProgram(QStringLiteral("e2e"));
    QFile planFile(QString::fromLocal8Bit(argv[2]));
    if (!planFile.open(QIODevice::ReadOnly)) {
        std::fputs("plan_e2e_host: the plan cannot be read\n", stderr);
        return 2;
    }
    const QByteArray planJSON = planFile.readAll();
    const auto steps = std::make_shared<ShimStepSpawn>(QStandardPaths::findExecutable(u"node"_s),
                                                       QString::fromLocal8Bit(argv[1]));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [steps] { steps->stopAll(); });
    return quillmar::companion::runHeadlessHost(stopSignals, false, [&](quillmar::companion::HeadlessHost& host) {
        host.setComposition([steps](quillmar::runtime::Environment& environment) { environment.sandboxSpawn = steps; });
        QObject::connect(&host, &quillmar::companion::HeadlessHost::runtimeStarted, &host,
                         [steps, planJSON](CompanionRuntime& hub) {
                             steps->hub = &hub;
                             QObject::connect(&hub.startup(), &quillmar::runtime::StartupService::startupEnded, &hub,
                                              [hub = QPointer(&hub), steps, planJSON] {
                                                  if (!hub || !hub->isRunning())
                                                      return;
                                                  printEvents(*hub);
                                                  startFirstStep(*hub, *steps, planJSON);
                                              });
                         });
    });
}
