// The bulk transfer's throughput and memory: a 256 MiB file of random bytes from a bulk sender
// to a bulk receiver on loopback, each chunk sealed and opened with a classic pair of
// sealers, against the same file copied over a bare QTcpSocket pair in 1 MiB reads and
// writes to disk ("ratio" = bulk rate / bare rate; the aim is at least 0.4). The receiving
// side runs as a second process of this program, so each side's peak memory growth (peak
// resident size less the resident size before the transfer) is its own (the aim is at most
// 8 MiB each). Each pass times from the sender's start to the receiver's file being written
// whole; the best of the rounds counts. Not a Google Benchmark: each round is one real
// exchange.
//
// Run from a Release build: build-bench/bench/quillmar_bulktransferbench [--mib N] [--rounds N]
// QUILLMAR_BENCH_RECEIVER_WRAPPER="heaptrack -o FILE" (any command and its arguments) runs the
// receiving process under that command, to see where its memory goes.

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"

#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include "ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillmar;
using namespace quillmar::bulk;

namespace {

using bench::resetPeak;
using bench::statusKiB;

constexpr qint64 kMiB = 1'048'576;

// Fixed keys: both processes make the same classic pair without talking about it.
const QByteArray kMacKey(32, 'm');
const QByteArray kPhoneKey(32, 'p');

QByteArray publicKeyOf(const QByteArray& privateKey)
{
    return crypto::X25519PrivateKey::fromRaw(privateKey).publicKey().rawRepresentation();
}

link::PayloadSealer macSealer()
{
    return link::PayloadSealer::initClassic(kMacKey, publicKeyOf(kPhoneKey), QStringLiteral("bench"));
}

link::PayloadSealer phoneSealer()
{
    return link::PayloadSealer::initClassic(kPhoneKey, publicKeyOf(kMacKey), QStringLiteral("bench"));
}

bool spin(const std::function<bool()>& done, int milliseconds = 300'000)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A look-up that knows the one answer.
BulkDiscovery fixedDiscovery(quint16 port)
{
    BulkDiscovery discovery;
    discovery.advertise = [](const QString&, quint16 port) -> DiscoveryHandle {
        std::printf("port %u\n", unsigned(port));
        std::fflush(stdout);
        return std::make_unique<QObject>();
    };
    discovery.lookup = [port](const QString&, BulkDiscovery::Found found, BulkDiscovery::Failed) -> DiscoveryHandle {
        auto handle = std::make_unique<QObject>();
        QMetaObject::invokeMethod(
            handle.get(), [found, port] { found({QHostAddress(QHostAddress::LocalHost), port}); }, Qt::QueuedConnection);
        return handle;
    };
    return discovery;
}

// The receiving process: prints "port N" once listening, then "done BYTES PEAK_KIB" or
// "failed REASON".
int receive(const QString& mode, const QString& destination)
{
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    if (mode == u"bulk") {
        const link::PayloadSealer sealer = macSealer();
        P2PBulkReceiver receiver(QStringLiteral("bench"), [sealer](const QByteArray& box) { return sealer.openData(box); },
                                 SystemClock::shared(), fixedDiscovery(0), QHostAddress(QHostAddress::LocalHost));
        const P2PBulkOutcome outcome = tests::runWithin(receiver.receive(destination), std::chrono::minutes(5));
        if (!outcome.isCompleted()) {
            std::printf("failed %s\n", qPrintable(outcome.reason));
            return 1;
        }
        std::printf("done %lld %lld\n", static_cast<long long>(outcome.bytes),
                    static_cast<long long>(statusKiB("VmHWM:") - before));
        return 0;
    }
    // The bare copy: 1 MiB reads from the socket, each written to the file.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::printf("failed listen\n");
        return 1;
    }
    std::printf("port %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1;
    if (!spin([&] { return server.hasPendingConnections(); }))
        return 1;
    QTcpSocket* socket = server.nextPendingConnection();
    socket->setReadBufferSize(kMiB);
    qint64 total = 0;
    bool closed = false;
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [&] { closed = true; });
    spin([&] {
        while (socket->bytesAvailable() > 0) {
            const QByteArray piece = socket->read(kMiB);
            file.write(piece);
            total += piece.size();
        }
        return closed && socket->bytesAvailable() == 0;
    });
    file.close();
    std::printf("done %lld %lld\n", static_cast<long long>(total), static_cast<long long>(statusKiB("VmHWM:") - before));
    return 0;
}

struct Pass {
    double seconds = 0;
    qint64 senderPeakKiB = 0;
    qint64 receiverPeakKiB = 0;
    bool ok = false;
};

// One pass: starts the receiving process, sends, waits for its "done" line.
Pass run(const QString& mode, const QString& source, const QString& destination)
{
    Pass pass;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command =
        QString::fromLocal8Bit(qgetenv("QUILLMAR_BENCH_RECEIVER_WRAPPER")).split(u' ', Qt::SkipEmptyParts);
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--receive") << mode << destination;
    const QString program = command.takeFirst();
    child.start(program, command);
    QByteArray output;
    auto line = [&](const char* prefix) -> std::optional<QByteArray> {
        for (const QByteArray& each : output.split('\n'))
            if (each.startsWith(prefix) && output.contains(QByteArray(each + '\n')))
                return each.mid(qstrlen(prefix));
        return std::nullopt;
    };
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&] { output += child.readAllStandardOutput(); });
    if (!spin([&] { return line("port ").has_value() || child.state() == QProcess::NotRunning; }, 20'000))
        return pass;
    const quint16 port = quint16(line("port ").value_or("0").toUInt());
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    bool sent = false;
    if (mode == u"bulk") {
        const link::PayloadSealer sealer = phoneSealer();
        P2PBulkSender sender(QStringLiteral("bench"), [sealer](const QByteArray& chunk) { return sealer.sealData(chunk); },
                             SystemClock::shared(), fixedDiscovery(port));
        sent = tests::runWithin(sender.send(source), std::chrono::minutes(5)).isCompleted();
    } else {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QFile file(source);
        if (socket.waitForConnected(5000) && file.open(QIODevice::ReadOnly)) {
            // The next 1 MiB read once the one before has left, as the bulk sender does.
            for (QByteArray piece = file.read(kMiB); !piece.isEmpty(); piece = file.read(kMiB)) {
                socket.write(piece);
                spin([&] { return socket.bytesToWrite() == 0; });
            }
            socket.disconnectFromHost();
            sent = true;
        }
    }
    spin([&] { return line("done ").has_value() || child.state() == QProcess::NotRunning; });
    pass.seconds = double(timer.nsecsElapsed()) / 1e9;
    pass.senderPeakKiB = statusKiB("VmHWM:") - before;
    child.waitForFinished(10'000);
    output += child.readAllStandardOutput();
    const QList<QByteArray> done = line("done ").value_or(QByteArray()).split(' ');
    pass.ok = sent && done.size() == 2 && QFileInfo(destination).size() == QFileInfo(source).size();
    pass.receiverPeakKiB = done.size() == 2 ? done[1].toLongLong() : -1;
    if (!pass.ok)
        std::printf("%s pass failed: %s\n", qPrintable(mode), output.constData());
    return pass;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--receive")
        return receive(args[2], args[3]);

    qint64 mib = 256;
    int rounds = 3;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--mib")
            mib = args[i + 1].toLongLong();
        else if (args[i] == u"--rounds")
            rounds = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QRandomGenerator random(1);
        QByteArray piece(kMiB, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            random.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
            file.write(piece);
        }
    }
    std::printf("file: %lld MiB\n", static_cast<long long>(mib));

    Pass bare;
    Pass bulk;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& mode : {QStringLiteral("bare"), QStringLiteral("bulk")}) {
            const QString destination = dir.filePath(mode);
            const Pass pass = run(mode, source, destination);
            QFile::remove(destination);
            if (!pass.ok)
                return 1;
            Pass& best = mode == u"bare" ? bare : bulk;
            if (!best.ok || pass.seconds < best.seconds)
                best = pass;
            best.senderPeakKiB = std::max(best.senderPeakKiB, pass.senderPeakKiB);
            best.receiverPeakKiB = std::max(best.receiverPeakKiB, pass.receiverPeakKiB);
        }
    }
    const double bareRate = double(mib) / bare.seconds;
    const double bulkRate = double(mib) / bulk.seconds;
    std::printf("bare QTcpSocket copy: %.0f MiB/s; peak growth sender %lld KiB, receiver %lld KiB\n", bareRate,
                static_cast<long long>(bare.senderPeakKiB), static_cast<long long>(bare.receiverPeakKiB));
    std::printf("bulk transfer:        %.0f MiB/s (ratio %.2f); peak growth sender %lld KiB, receiver %lld KiB\n",
                bulkRate, bulkRate / bareRate, static_cast<long long>(bulk.senderPeakKiB),
                static_cast<long long>(bulk.receiverPeakKiB));
    return 0;
}
