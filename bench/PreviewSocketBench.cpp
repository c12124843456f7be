// 20 000 round trips of 1 KiB text messages between the phone's side of the preview centre and
// an echo WebSocket dev server (a child process, owned by the "worker"): each echo the phone
// receives through the centre sends the next message through it. Against that, a QWebSocket
// straight to the same server doing the same ("ratio" = proxied rate / direct rate; the aim is
// at least 0.6). Not a Google Benchmark: each pass is one timed exchange; the median is printed.
//
// Run from a Release build: build-bench/bench/quillmar_previewsocketbench [--passes N]

#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"

#include "models/Foundation/Clock.h"
#include "protocol/Messages/Payload.h"

#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

constexpr int kRoundTrips = 20000;
const QByteArray kMessage(1024, 'm');

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the event loop until `done` holds or a minute passes; whether it held.
bool spin(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    int passes = 5;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--passes")); at >= 0 && at + 1 < arguments.size())
        passes = std::max(1, arguments.at(at + 1).toInt());

    QTemporaryDir folder;
    QProcess server;
    server.setProgram(QStringLiteral(QUILLMAR_PREVIEW_SOCKET_SERVER));
    server.setArguments({QStringLiteral("0"), folder.filePath(QStringLiteral("socket.log"))});
    server.start();
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the socket server did not start\n");
        return 1;
    }
    const QByteArray announcement = server.readLine().trimmed();
    const int port = announcement.split(' ').last().toInt();

    async::LaunchedTasks tasks;
    const WorkerID worker = WorkerID::random();
    const qint64 serverPID = server.processId();
    PreviewCenter::Deps deps{.clock = SystemClock::shared()};
    deps.workerProcesses = [serverPID](const WorkerID&) { return QList<qint64>{serverPID}; };
    deps.tasks = &tasks;
    const auto centre = std::make_shared<PreviewCenter>(std::move(deps));
    centre->sniffPort(worker, announcement + "\n");

    std::vector<double> proxied;
    std::vector<double> direct;
    for (int pass = 0; pass < passes; ++pass) {
        const QUuid id = QUuid::createUuid();
        int received = 0;
        DeviceReply reply([&](Payload payload) -> QCoro::Task<void> {
            if (payload.as<Payload::PreviewSocketDataCase>() && ++received < kRoundTrips)
                (void)centre->sendSocketData(id, true, kMessage);
            co_return;
        });
        QElapsedTimer timer;
        timer.start();
        tests::runTask(centre->openSocket(id, worker, QStringLiteral("/"), {}, reply));
        (void)centre->sendSocketData(id, true, kMessage);
        if (!spin([&] { return received >= kRoundTrips; })) {
            std::fprintf(stderr, "proxied pass: %d of %d round trips\n", received, kRoundTrips);
            return 1;
        }
        proxied.push_back(kRoundTrips / (timer.nsecsElapsed() / 1e9));
        (void)centre->closeSocket(id);

        QWebSocket socket;
        int echoed = 0;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString&) {
            if (++echoed < kRoundTrips)
                socket.sendTextMessage(QString::fromUtf8(kMessage));
        });
        QObject::connect(&socket, &QWebSocket::connected, &socket,
                         [&] { socket.sendTextMessage(QString::fromUtf8(kMessage)); });
        timer.restart();
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        if (!spin([&] { return echoed >= kRoundTrips; }))
            return 1;
        direct.push_back(kRoundTrips / (timer.nsecsElapsed() / 1e9));
        socket.close();
    }
    std::printf("proxied %.0f round trips/s, direct %.0f round trips/s, ratio %.2f (aim >= 0.6)\n", median(proxied),
                median(direct), median(proxied) / median(direct));
    tasks.cancelAll();
    tests::runTask(tasks.settled());
    server.kill();
    server.waitForFinished(3000);
    return 0;
}
