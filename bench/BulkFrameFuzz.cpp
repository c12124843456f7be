// Bad input for the bulk receiver, for a bounded time: byte streams written into a live
// receiver over loopback, each either random bytes or a valid sealed transfer mutated (bytes
// flipped, inserted, deleted, cut, a length prefix changed, a frame repeated, the end frame
// dropped), the connection then closed or left open. Every receive must end in an outcome
// (the idle limit on a manual clock ends the ones left open), and a completed one must have
// written exactly the bytes it reports, each of them the plaintext of a frame that opened.
// Not a test: run by hand, bounded in time; clean under -DQUILLMAR_SANITIZE=ON.
//
//   quillmar_bulkframefuzz [--seconds N] [--seed S]
//
// Prints the number of streams fed and how their receives ended; exits 1 on a receive that
// did not end or a completed one that wrote something else.

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"

#include "protocol/Link/PayloadSealer.h"

#include "models/Foundation/Clock.h"

#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

using namespace quillmar;
using namespace quillmar::bulk;

namespace {

QByteArray lengthPrefix(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    // A valid transfer: a few sealed chunks and the end frame, with its plaintext.
    std::pair<QByteArray, QByteArray> transfer(const link::PayloadSealer& sealer)
    {
        QByteArray stream;
        QByteArray plaintext;
        for (int frames = pick(4); frames > 0; --frames) {
            const QByteArray chunk = bytes(1 + pick(3000));
            const QByteArray box = sealer.sealData(chunk);
            stream += lengthPrefix(quint32(box.size())) + box;
            plaintext += chunk;
        }
        stream += lengthPrefix(0);
        return {stream, plaintext};
    }

    QByteArray mutate(QByteArray stream)
    {
        return ByteMutator::mutate(std::move(stream), 1 + pick(3), 8, [this](QByteArray& stream, int at, int choice) {
            switch (choice) {
            case 4: {
                // A length near or above the limit, or any at all.
                static const quint32 lengths[] = {quint32(P2PBulk::kMaxFrameLength), quint32(P2PBulk::kMaxFrameLength + 1),
                                                  0xffffffffu, 0u};
                const quint32 length = pick(2) == 0 ? lengths[pick(4)] : quint32(pick(1 << 30));
                stream.replace(at, std::min<qsizetype>(4, stream.size() - at), lengthPrefix(length));
                break;
            }
            case 5:
                // Something repeated: a stretch, or the whole stream so far.
                stream.insert(at, stream.mid(pick(at + 1), 1 + pick(64)));
                break;
            case 6:
                // The end frame gone.
                if (stream.endsWith(lengthPrefix(0)))
                    stream.chop(4);
                break;
            default:
                stream.append(bytes(pick(32)));
                break;
            }
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    const int seconds = options.seconds;
    const quint64 seed = options.seed;
    Mutator mutator(seed);
    ManualClock clock;
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("received"));
    const link::PayloadSealer sealer = link::PayloadSealer::initSymmetricKey(QByteArray(32, 'k'));

    // The receiver's advert is only its port.
    auto port = std::make_shared<quint16>(0);
    BulkDiscovery discovery;
    discovery.advertise = [port](const QString&, quint16 bound) -> DiscoveryHandle {
        *port = bound;
        return std::make_unique<QObject>();
    };
    discovery.lookup = [](const QString&, BulkDiscovery::Found, BulkDiscovery::Failed) -> DiscoveryHandle {
        return std::make_unique<QObject>();
    };

    QElapsedTimer timer;
    timer.start();
    quint64 fed = 0;
    int failures = 0;
    QMap<QString, int> outcomes;
    while (timer.elapsed() < seconds * 1000LL && failures == 0) {
        QByteArray stream;
        if (mutator.pick(4) == 0) {
            stream = mutator.bytes(1 + mutator.pick(4096));
        } else {
            stream = mutator.transfer(sealer).first;
            if (mutator.pick(5) != 0)
                stream = mutator.mutate(stream);
        }
        const bool close = mutator.pick(2) == 0;

        // Every plaintext written is checked against what opened.
        QByteArray opened;
        P2PBulkReceiver receiver(
            QStringLiteral("fuzz"),
            [&](const QByteArray& box) {
                const QByteArray plaintext = sealer.openData(box);
                opened += plaintext;
                return plaintext;
            },
            clock, discovery, QHostAddress(QHostAddress::LocalHost));
        auto receiving = receiver.receive(destination);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, *port);
        if (socket.waitForConnected(1000)) {
            socket.write(stream);
            QElapsedTimer flush;
            flush.start();
            while (socket.bytesToWrite() > 0 && flush.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (close)
                socket.disconnectFromHost();
        }
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 5)
            QCoreApplication::processEvents();
        // A receive still waiting meets its idle limit.
        clock.advance(P2PBulk::kIdleTimeout);
        std::optional<P2PBulkOutcome> outcome;
        try {
            outcome = tests::runWithin(std::move(receiving), std::chrono::seconds(10));
        } catch (const std::exception& error) {
            std::printf("a receive did not end: %s\n", error.what());
            ++failures;
            break;
        }
        ++fed;
        QString kind = outcome->isCompleted() ? QStringLiteral("completed") : outcome->reason.section(u'(', 0, 0);
        if (kind.size() > 40)
            kind = QStringLiteral("other");
        ++outcomes[kind];
        if (outcome->isCompleted()) {
            QFile file(destination);
            const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            if (written != opened || outcome->bytes != written.size()) {
                std::printf("completed with %lld bytes, wrote %lld, opened %lld\n",
                            static_cast<long long>(outcome->bytes), static_cast<long long>(written.size()),
                            static_cast<long long>(opened.size()));
                ++failures;
            }
        }
    }
    std::printf("streams fed: %llu\n", static_cast<unsigned long long>(fed));
    for (auto each = outcomes.cbegin(); each != outcomes.cend(); ++each)
        std::printf("  %s: %d\n", qPrintable(each.key()), each.value());
    return failures == 0 ? 0 : 1;
}
