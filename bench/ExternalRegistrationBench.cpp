// A worker's registration through the runtime's ingest gateway, end to end.
//
//   registration: a runtime over file stores with its ingest gateway started as the start-up
//   starts it; 300 workers, each with a fresh loopback connection, POST /v1/ingest/register
//   under the gateway's own token for a name of their own; timed from the request's write to
//   the worker in the registry, looked for after every batch of the event loop's work (the
//   registration lists the worker without an event on the bus).
//
//   bound: interleaved with the registrations, the same bytes to a bare core route that
//   answers at once behind a token check, plus one `WorkerRegistry::upsertWorker` and one
//   `EventStore::append` on the runtime's own stores, timed one after the other and added.
//
//   Counters (microseconds): the median and p95 of each, and the ratio of the medians.
//   Target: the registration's median at most 2 times the bound's.
//
// The gateway's start keeps its token in the keychain: run it under scripts/with-keyring (or
// with no session bus), never against a desktop's own keyring.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"

#include "QuillmarCore/Http/HttpServer.h"

#include "protocol/IngestFrames/IngestClientFrame.h"
#include "models/Coding/Coding.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "RuntimeBenchHub.h"

#include <benchmark/benchmark.h>

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace quillmar;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

namespace {

constexpr int kRegistrations = 300;

double registrationQuantile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(double(samples.size() - 1) * fraction + 0.5);
    return samples[std::min(samples.size() - 1, index)];
}

double registrationMicroseconds(SteadyClock::time_point begin)
{
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - begin).count();
}

QByteArray registrationRequest(const QString& name, const QString& token)
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.bench");
    manifest.name = QStringLiteral("Bench worker");
    manifest.provider = AgentProvider::external;
    manifest.sdkVersion = 3;
    const QByteArray body = encodeJson(IngestClientFrame{IngestClientFrame::Register{name, manifest}});
    return "POST /v1/ingest/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Bearer "
           + token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Runs the event loop until `done`, asked after every batch of events (a socket's bytes, the
// runtime's queued work), or `limit`; whether it held.
template <typename Done>
bool runUntilDone(Done done, std::chrono::seconds limit)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limit);
    while (!done()) {
        if (!wake.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One request on a fresh connection, the event loop running until `done` says the reply (and
// what else it waits for) is in; the reply's body, none on a failure or after 10 s.
std::optional<QByteArray> exchange(quint16 port, const QByteArray& request, SteadyClock::time_point& begin,
                                   const std::function<bool(const QByteArray& body)>& done)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    QByteArray received;
    std::optional<QByteArray> body;
    begin = SteadyClock::now();
    socket.write(request);
    socket.flush();
    const bool finished = runUntilDone(
        [&] {
            if (!body) {
                received += socket.readAll();
                const qsizetype end = received.indexOf("\r\n\r\n");
                const qsizetype length = received.toLower().indexOf("content-length:");
                if (end >= 0 && length >= 0) {
                    const qsizetype lineEnd = received.indexOf("\r\n", length);
                    const qsizetype size = received.mid(length + 15, lineEnd - length - 15).trimmed().toLongLong();
                    if (received.size() - end - 4 >= size)
                        body = received.mid(end + 4, size);
                }
            }
            return body && done(*body);
        },
        std::chrono::seconds(10));
    return finished ? body : std::nullopt;
}

void registrationThroughTheGateway(benchmark::State& state)
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && !qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) {
        state.SkipWithError("run under scripts/with-keyring: the gateway's token goes to the keychain");
        return;
    }
    std::vector<double> registered, bound;
    for (auto _ : state) {
        QTemporaryDir dir;
        quillmar::bench::RuntimeBenchHub hub(dir);
        // Room for every worker of the run beside one another.
        hub.defaults.setInt(runtime::WorkerAttach::kMaxAttachedWorkersKey.toString(), 4 * kRegistrations);
        runtime::GatewayService& gateways = hub.runtime->gateways();
        runTask(gateways.startIngestGateway());
        if (!gateways.ingestEndpoint()) {
            state.SkipWithError("the ingest gateway did not start");
            return;
        }
        const QString endpoint = *gateways.ingestEndpoint();
        const auto port = quint16(endpoint.sliced(endpoint.lastIndexOf(u':') + 1).toUInt());
        const QString token = gateways.ingestToken();

        http::HttpServerSettings settings;
        settings.token = http::HttpTokenCheck{.expected = token.toUtf8()};
        http::HttpServer bare(std::move(settings), SystemClock::shared());
        bare.route("POST", "/v1/ingest/register", [](const http::HttpRequest&, const http::HttpResponder& responder) {
            responder.reply(http::HttpReply::json(200, QJsonObject{{QStringLiteral("type"), QStringLiteral("registered")}}));
        });
        const quint16 barePort = bare.listen();

        for (int i = 0; i < kRegistrations; ++i) {
            const QString name = QStringLiteral("bench-%1").arg(i);
            std::optional<WorkerID> id;
            bool seen = false;
            SteadyClock::time_point begin;
            const std::optional<QByteArray> reply =
                exchange(port, registrationRequest(name, token), begin, [&](const QByteArray& body) {
                    if (!id)
                        id = WorkerID::fromString(
                            QJsonDocument::fromJson(body).object().value(u"workerID").toString());
                    if (!id)
                        return true;
                    seen = hub.registry->worker(*id).has_value();
                    return seen;
                });
            registered.push_back(registrationMicroseconds(begin));
            if (!reply || !id || !seen) {
                state.SkipWithError("a worker was not registered");
                return;
            }

            SteadyClock::time_point bareBegin;
            if (!exchange(barePort, registrationRequest(name, token), bareBegin, [](const QByteArray&) { return true; })) {
                state.SkipWithError("the bare route did not answer");
                return;
            }
            double bareMicroseconds = registrationMicroseconds(bareBegin);
            Worker worker;
            worker.id = WorkerID::random();
            worker.name = QStringLiteral("bare-%1").arg(i);
            const auto books = SteadyClock::now();
            hub.registry->upsertWorker(worker);
            (void)runTask(hub.store.append(WorkerEvent{randomUuid(), worker.id, std::nullopt, WorkerEventKind::idle(),
                                                       SystemClock::shared().now(), 0}));
            bareMicroseconds += registrationMicroseconds(books);
            bound.push_back(bareMicroseconds);
        }
        hub.end();
    }
    const double registeredMedian = registrationQuantile(registered, 0.5);
    const double boundMedian = registrationQuantile(bound, 0.5);
    state.counters["registration_median_us"] = registeredMedian;
    state.counters["registration_p95_us"] = registrationQuantile(registered, 0.95);
    state.counters["bound_median_us"] = boundMedian;
    state.counters["bound_p95_us"] = registrationQuantile(bound, 0.95);
    state.counters["ratio"] = boundMedian > 0 ? registeredMedian / boundMedian : 0;
}

BENCHMARK(registrationThroughTheGateway)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
