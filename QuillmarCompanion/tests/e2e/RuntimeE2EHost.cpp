// The companion's headless host with one worker: once the start-up has run, a Claude Code
// worker starts in the folder given and gets the prompt given. Built for the end-to-end
// tests, never installed; otherwise the headless program as it ships, stopped the same way.
// Besides the host's own lines it prints one line for each event the bus delivers:
//
//   event: <kind>                 ("event: unknown <label>" for an audit line)
//
//   runtime_e2e_host <folder> <prompt>
//
// With --capture-cases it starts no worker and prints its pairing links; it stands in for the
// capture ingress server, which this build does not have, so that a paired phone's browser
// capture is filed: each case list the runtime publishes is written to <file> as one line of
// JSON (an array of {"id","name"}), replacing the previous one.
//
//   runtime_e2e_host --capture-cases <file>

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/EventBus.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QCoro::Task<void> startWorker(QPointer<quillmar::runtime::CompanionRuntime> hub, QString folder, QString prompt)
{
    if (!hub || !hub->isRunning())
        co_return;
    co_await hub->nativeStarts().startWorkerInFolder(QString(), QString(), quillmar::AgentProvider::claudeCode, folder,
                                                     std::nullopt, {}, std::nullopt, prompt);
}

// Prints the bus's events as they are delivered, until the bus goes.
void printEvents(quillmar::runtime::CompanionRuntime& hub)
{
    const std::shared_ptr<quillmar::registry::EventBus> bus = hub.stores().bus();
    if (!bus)
        return;
    auto subscription = std::make_shared<quillmar::registry::EventSubscription>(bus->subscribe());
    auto* timer = new QTimer(&hub);
    QObject::connect(timer, &QTimer::timeout, timer, [subscription, timer] {
        for (const quillmar::WorkerEvent& event : subscription->takeAll()) {
            QString line = u"event: " + event.kind.caseName();
            if (const auto* unknown = event.kind.as<quillmar::WorkerEventKind::Unknown>())
                line += u' ' + unknown->label;
            std::fputs(line.toUtf8().append('\n').constData(), stdout);
            std::fflush(stdout);
        }
        if (subscription->isEnded())
            timer->stop();
    });
    timer->start(20);
}

// The capture ingress server's part: the cases offered to the browser extension, to a file.
void writeCases(const QString& file, const QList<quillmar::CaptureCase>& cases)
{
    QJsonArray list;
    for (const quillmar::CaptureCase& one : cases)
        list.append(QJsonObject{{QStringLiteral("id"), one.id}, {QStringLiteral("name"), one.name}});
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
        (void)out.commit();
    }
}

int runCaptureHost(int stopSignals, const QString& casesFile)
{
    return quillmar::companion::runHeadlessHost(stopSignals, true, [&](quillmar::companion::HeadlessHost& host) {
        QObject::connect(&host, &quillmar::companion::HeadlessHost::runtimeStarted, &host,
                         [casesFile](quillmar::runtime::CompanionRuntime& hub) {
                             if (const std::shared_ptr<quillmar::runtime::CaptureIngest>& ingest = hub.captureIngest())
                                 ingest->setIngressHook({.publishCases = [casesFile](const auto& cases) {
                                     writeCases(casesFile, cases);
                                 }});
                         });
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = quillmar::companion::installStopSignals();
    if (stopSignals < 0 || argc != 3) {
        std::fputs("usage: runtime_e2e_host <folder> <prompt>\n       runtime_e2e_host --capture-cases <file>\n",
                   stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    quillmar::companion::setUpProgram(QStringLiteral("e2e"));
    if (qstrcmp(argv[1], "--capture-cases") == 0)
        return runCaptureHost(stopSignals, QString::fromLocal8Bit(argv[2]));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString prompt = QString::fromLocal8Bit(argv[2]);
    return quillmar::companion::runHeadlessHost(stopSignals, false, [&](quillmar::companion::HeadlessHost& host) {
        QObject::connect(&host, &quillmar::companion::HeadlessHost::runtimeStarted, &host,
                         [folder, prompt](quillmar::runtime::CompanionRuntime& hub) {
                             QObject::connect(&hub.startup(), &quillmar::runtime::StartupService::startupEnded, &hub,
                                              [hub = QPointer(&hub), folder, prompt] {
                                                  if (hub)
                                                      printEvents(*hub);
                                                  auto started = startWorker(hub, folder, prompt);
                                                  Q_UNUSED(started);
                                              });
                         });
    });
}
