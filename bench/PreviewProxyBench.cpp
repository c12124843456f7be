// A 64 MiB body from a loopback dev server (a python3 server in a child process, owned by the
// "worker") through the preview centre's `handle` to a reply that counts the chunks, against
// the same GET read through the HTTP client in pieces of 1 MiB:
//   - ratio = proxy rate / client rate; the aim is at least 0.7;
//   - the peak growth of this process's resident memory during a proxied pass against that
//     of a client pass; the proxy's share (its chunk buffer) is the difference, the aim at
//     most 2 MiB.
// Not a Google Benchmark: each pass is one timed exchange; the median of the passes is printed.
//
// Run from a Release build: build-bench/bench/quillmar_previewproxybench [--passes N]

#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Foundation/Clock.h"
#include "protocol/Messages/Payload.h"

#include "TaskWait.h"

#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;
using namespace quillmar::runtime;

namespace {

using bench::resetPeak;
using bench::statusKiB;

constexpr qint64 kBody = PreviewCenter::kMaximumResponseBytes;

QCoro::Task<qint64> readThroughClient(QUrl url)
{
    http::HttpClientRequest request;
    request.url = std::move(url);
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    qint64 total = 0;
    while (std::optional<QByteArray> piece = co_await response.nextChunk(1024 * 1024))
        total += piece->size();
    co_return total;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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

    QProcess server;
    server.setProgram(QStandardPaths::findExecutable(QStringLiteral("python3")));
    server.setArguments({QStringLiteral(QUILLMAR_PREVIEW_DEV_SERVER), QStringLiteral("0")});
    server.start();
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the dev server did not start\n");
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

    const QString path = QStringLiteral("/size/%1").arg(kBody);
    std::vector<double> proxied;
    std::vector<double> direct;
    std::vector<double> proxyPeaks;
    std::vector<double> clientPeaks;
    for (int pass = 0; pass < passes; ++pass) {
        qint64 counted = 0;
        DeviceReply reply([&counted](Payload payload) -> QCoro::Task<void> {
            if (const auto* chunk = payload.as<Payload::PreviewResponseChunkCase>())
                counted += chunk->data.size();
            co_return;
        });
        const qint64 before = statusKiB("VmRSS:");
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        tests::runTask(centre->handle(PreviewRequest{QUuid::createUuid(), worker, QStringLiteral("GET"), path, {}, {}},
                                      reply));
        proxied.push_back(double(kBody) / timer.nsecsElapsed() * 1e9);
        proxyPeaks.push_back(double(statusKiB("VmHWM:") - before));
        if (counted != kBody) {
            std::fprintf(stderr, "proxied %lld bytes, not %lld\n", static_cast<long long>(counted),
                         static_cast<long long>(kBody));
            return 1;
        }

        const qint64 clientBefore = statusKiB("VmRSS:");
        resetPeak();
        timer.restart();
        const qint64 read = tests::runTask(
            readThroughClient(QUrl(QStringLiteral("http://localhost:%1%2").arg(port).arg(path))));
        direct.push_back(double(kBody) / timer.nsecsElapsed() * 1e9);
        clientPeaks.push_back(double(statusKiB("VmHWM:") - clientBefore));
        if (read != kBody)
            return 1;
    }
    const double proxyRate = median(proxied);
    const double clientRate = median(direct);
    std::printf("proxy %.1f MiB/s, client %.1f MiB/s, ratio %.2f (aim >= 0.7)\n", proxyRate / 1048576,
                clientRate / 1048576, proxyRate / clientRate);
    // The client's own pass shows what the network layer holds whoever reads; the proxy's
    // share is the difference.
    std::printf("median peak resident growth: proxied pass %.0f KiB, client pass %.0f KiB, proxy's share %.0f KiB "
                "(aim <= 2048)\n",
                median(proxyPeaks), median(clientPeaks), median(proxyPeaks) - median(clientPeaks));
    server.kill();
    server.waitForFinished(3000);
    return 0;
}
