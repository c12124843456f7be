// The companion's headless host with one worker: once the start-up has run, a Claude Code
// worker starts in the folder given and gets the prompt given. Built for the end-to-end
// tests, never installed; otherwise the headless program as it ships, stopped the same way.
// Besides the host's own lines it prints one line for each event the bus delivers:
//
//   event: <kind>                 ("event: unknown <label>" for an audit line)
//
//   runtime_e2e_host <folder> <prompt>

#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Registry/EventBus.h"

#include <QCoreApplication>
#include <QPointer>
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

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = quillmar::companion::installStopSignals();
    if (stopSignals < 0 || argc != 3) {
        std::fputs("usage: runtime_e2e_host <folder> <prompt>\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    quillmar::companion::setUpProgram(QStringLiteral("e2e"));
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
