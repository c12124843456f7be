// Bad input for the terminal-signal endpoint and the tap.
//   - Mutated requests (bits flipped, bytes inserted or dropped, cut short, the token or its
//     word spoilt, lengths changed) to a live endpoint on loopback, one after another with
//     unmutated valid ones between them: every request is answered or its connection closed;
//     nothing is delivered for a request that does not carry the token; each valid request is
//     delivered exactly once and answered 200.
//   - Random terminal output (text, controls, escape, control and command sequences, cut or
//     overlong payloads) through the tap's scanner whole and in random cuttings: the same kinds
//     in the same order, never an unsupported one; now and then through a tap itself.
// A broken rule stops the run with the seed. Seeded; runs for a time.
//
// Run by hand (best from a sanitizer build), under scripts/with-keyring for the endpoint's token:
//   scripts/with-keyring build/bench/quillmar_terminalingressfuzz [--seconds 60] [--seed N]
// Built with -DQUILLMAR_FUZZ=ON (clang), the tap's check is the libFuzzer target
// quillmar_terminal_ingress_fuzzer.

#include "adapters/Terminal/TerminalSignalTap.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef QUILLMAR_LIBFUZZER
#include "FuzzOptions.h"
#include "TaskWait.h"

#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "adapters/Terminal/TerminalSignalIngressServer.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#endif

using namespace quillmar;
using namespace quillmar::terminal;

namespace {

quint64 g_seed = 0;

[[noreturn]] void fail(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "seed %llu: %s\n  input: %s\n", static_cast<unsigned long long>(g_seed), what,
                 input.toPercentEncoding(" /:;{}\",").left(4000).constData());
    std::abort();
}

std::vector<TerminalSignal::Kind> scanned(const QByteArray& output, const std::vector<qsizetype>& cuts)
{
    std::vector<TerminalSignal::Kind> kinds;
    TerminalSignalScanner scanner([&kinds](TerminalSignal::Kind kind) { kinds.push_back(std::move(kind)); });
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        scanner.feed(QByteArrayView(output).sliced(from, cut - from));
        from = cut;
    }
    scanner.feed(QByteArrayView(output).sliced(from));
    return kinds;
}

// Cut points in order, from a seed of their own.
std::vector<qsizetype> cutsFor(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<qsizetype> cuts;
    for (qsizetype at = 0; size > 0;) {
        at += random.bounded(1, 64);
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}

void checkCuttings(const QByteArray& output, quint32 cutSeed)
{
    const auto whole = scanned(output, {});
    for (const auto& kind : whole) {
        if (std::holds_alternative<TerminalSignal::Unsupported>(kind))
            fail("the tap gave an unsupported kind", output);
    }
    if (scanned(output, cutsFor(output.size(), cutSeed)) != whole)
        fail("cut output gave other kinds than the whole", output);
}

} // namespace

#ifdef QUILLMAR_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    checkCuttings(QByteArray(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1)), data[0]);
    return 0;
}

#else

namespace {

using namespace std::chrono_literals;

const WorkerID kWorker = *WorkerID::fromString(u"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");

template <typename T, qsizetype N>
const T& pick(QRandomGenerator& random, const T (&items)[N])
{
    return items[random.bounded(static_cast<int>(N))];
}

QByteArray randomOutput(QRandomGenerator& random)
{
    static const QByteArray pieces[] = {
        "\x1b", "[", "]", "\x07", "\x1b\\", "\\", "7;", "9;", "777;", "4;", "1;", "42", "notify;", "Build;", "done",
        "file:///tmp/a%20b", "file://host/x", "rel/dir", "\x18", "\x1a", "P", "X", "^", "_", "0;title", "31m", "?2004h",
        ";", " ", "\r\n", "\xc3\xa9", "\xff", "\xe2\x80", "text ", "\x1b]9;", "\x1b]777;notify;", "\x1b]7;", "\x1b[",
    };
    QByteArray output;
    const int count = random.bounded(0, 60);
    for (int i = 0; i < count; ++i) {
        switch (random.bounded(40)) {
        case 0:
            output += char(random.bounded(256));
            break;
        case 1:
            // Past the payload limit now and then.
            output += QByteArray(random.bounded(1, TerminalSignalTap::maxPayloadBytes + 200), 'x');
            break;
        default:
            output += pick(random, pieces);
        }
    }
    return output;
}

// Every kind the tap gives for `chunks`, read on its thread.
std::vector<TerminalSignal::Kind> tapped(const QList<QByteArray>& chunks)
{
    QMutex mutex;
    std::vector<TerminalSignal::Kind> kinds;
    bool ended = false;
    const TerminalSignal::Kind marker = TerminalSignal::Notification{{}, QStringLiteral("fuzz marker")};
    {
        TerminalSignalTap tap([&](TerminalSignal::Kind kind) {
            const QMutexLocker lock(&mutex);
            if (kind == marker)
                ended = true;
            else
                kinds.push_back(std::move(kind));
        });
        for (const QByteArray& chunk : chunks)
            tap.feed(chunk);
        // Whatever the output left open is ended first.
        tap.feed("\x18\x1b]9;fuzz marker\x07");
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            {
                const QMutexLocker lock(&mutex);
                if (ended)
                    break;
            }
            QThread::msleep(1);
        }
    }
    const QMutexLocker lock(&mutex);
    if (!ended)
        fail("the tap did not read its chunks in time", chunks.join());
    return kinds;
}

void checkOutput(QRandomGenerator& random)
{
    const QByteArray output = randomOutput(random);
    checkCuttings(output, random.generate());
    if (random.bounded(50) == 0) {
        const auto cuts = cutsFor(output.size(), random.generate());
        QList<QByteArray> chunks;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            chunks.append(output.mid(from, cut - from));
            from = cut;
        }
        chunks.append(output.mid(from));
        if (tapped(chunks) != scanned(output + "\x18", {}))
            fail("the tap gave other kinds than its scanner", output);
    }
}

// The endpoint and what reached its delivery.
struct Endpoint {
    QTemporaryDir home;
    std::unique_ptr<UserDefaults> defaults;
    ManualClock clock;
    std::unique_ptr<TerminalSignalIngressServer> server;
    quint16 port = 0;
    QByteArray token;
    QList<QString> delivered;
};

QCoro::Task<void> recordDelivery(Endpoint* endpoint, TerminalSignal signal)
{
    if (const auto* note = std::get_if<TerminalSignal::Notification>(&signal.kind))
        endpoint->delivered.append(note->title);
    else
        endpoint->delivered.append(QString());
    co_return;
}

QCoro::Task<std::optional<WorkerID>> resolveMain(std::optional<WorkerID> worker, QString session)
{
    if (worker)
        co_return worker == kWorker ? worker : std::nullopt;
    co_return session == u"main" ? std::optional(kWorker) : std::nullopt;
}

QByteArray request(const QByteArray& token, const QByteArray& title)
{
    const QByteArray body = R"({"kind":"notify","title":")" + title + R"(","body":"from the fuzz"})";
    return "POST /terminal-signal HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray mutated(QRandomGenerator& random, QByteArray bytes)
{
    const int rounds = random.bounded(1, 4);
    for (int i = 0; i < rounds && !bytes.isEmpty(); ++i) {
        const auto at = static_cast<qsizetype>(random.bounded(static_cast<int>(bytes.size())));
        switch (random.bounded(9)) {
        case 0:
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
            break;
        case 1:
            bytes.insert(at, char(random.bounded(256)));
            break;
        case 2:
            bytes.remove(at, random.bounded(1, 12));
            break;
        case 3:
            bytes.truncate(at);
            break;
        case 4:
            bytes.replace("Bearer ", "Basic ");
            break;
        case 5:
            bytes.replace("Content-Length: ", "Content-Length: 1");
            break;
        case 6:
            bytes.insert(bytes.indexOf("\r\n") + 2, "Content-Length: 3\r\n");
            break;
        case 7:
            bytes.replace("/terminal-signal", pick(random, {QByteArray("/"), QByteArray("/terminal-signal?x=1"),
                                                            QByteArray("/TERMINAL-SIGNAL"), QByteArray("/terminal-signal/")}));
            break;
        default:
            bytes.replace("POST", pick(random, {QByteArray("GET"), QByteArray("post"), QByteArray("PUT")}));
            break;
        }
    }
    return bytes;
}

// Sends the bytes, ends sending, and gives what came back once the server has closed; a
// request still waiting for the rest of its body is sent away by the listener's time limit.
QByteArray exchange(Endpoint& endpoint, const QByteArray& bytes)
{
    testing::RawHttpClient client(endpoint.port);
    if (!client.connected())
        fail("could not connect", bytes);
    client.write(bytes);
    client.finishSending();
    if (!client.waitClosed(2000)) {
        endpoint.clock.advance(16s);
        if (!client.waitClosed(5000))
            fail("a request was neither answered nor closed", bytes);
    }
    return client.received();
}

void checkEndpoint(Endpoint& endpoint, QRandomGenerator& random, quint64 round)
{
    const QByteArray title = "valid-" + QByteArray::number(round);
    const QByteArray valid = request(endpoint.token, title);
    const qsizetype before = endpoint.delivered.size();
    const QByteArray answer = exchange(endpoint, valid);
    if (!answer.startsWith("HTTP/1.1 200 ") || !answer.endsWith("{\"ok\":true}"))
        fail("a valid request was not accepted", valid);
    if (endpoint.delivered.size() != before + 1 || endpoint.delivered.last() != QString::fromLatin1(title))
        fail("a valid request was not delivered exactly once", valid);

    const QByteArray mutant = mutated(random, request(endpoint.token, "mutant-" + QByteArray::number(round)));
    const qsizetype beforeMutant = endpoint.delivered.size();
    const QByteArray reply = exchange(endpoint, mutant);
    if (!reply.isEmpty() && !reply.startsWith("HTTP/1.1 "))
        fail("a request was answered with something other than HTTP", mutant);
    if (endpoint.delivered.size() > beforeMutant + 1)
        fail("one request was delivered twice", mutant);
    if (endpoint.delivered.size() > beforeMutant && !mutant.contains(endpoint.token))
        fail("a request without the token was delivered", mutant);
    if (endpoint.delivered.size() > beforeMutant && !reply.startsWith("HTTP/1.1 200 "))
        fail("a delivered request was not answered 200", mutant);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    g_seed = options.seed;
    QRandomGenerator random(options.seed);

    Endpoint endpoint;
    endpoint.defaults = std::make_unique<UserDefaults>(endpoint.home.filePath(QStringLiteral("defaults.ini")));
    TerminalSignalIngressServer::Options serverOptions;
    serverOptions.candidatePorts = {0};
    serverOptions.keychainService = QStringLiteral("com.quillmar.fuzz.signal-ingress");
    endpoint.server = std::make_unique<TerminalSignalIngressServer>(
        [&endpoint](TerminalSignal signal) { return recordDelivery(&endpoint, std::move(signal)); }, &resolveMain,
        *endpoint.defaults, endpoint.clock, serverOptions);
    const auto port = tests::runWithin(endpoint.server->start(), 20s);
    const auto token = tests::runWithin(endpoint.server->storedToken(), 20s);
    if (!port || !token) {
        std::fprintf(stderr, "the endpoint did not start: run under scripts/with-keyring\n");
        return 2;
    }
    endpoint.port = *port;
    endpoint.token = token->toUtf8();

    QElapsedTimer timer;
    timer.start();
    quint64 rounds = 0;
    while (timer.elapsed() < qint64(options.seconds) * 1000) {
        checkEndpoint(endpoint, random, rounds);
        for (int i = 0; i < 20; ++i)
            checkOutput(random);
        ++rounds;
    }
    std::printf("seed %llu: %llu rounds in %d s, no fault\n", static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(rounds), options.seconds);
    return 0;
}

#endif
