// Seeded mutations of frame streams, fed in random pieces: nothing crashes, no message over
// the cap is delivered, and the buffer never holds more than one frame of at most the cap.

#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "adapters/Ingest/tests/SocketPair.h"
#include "ByteMutator.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::tests;
using Ws = IngestWebSocketConnection;

namespace {

constexpr qsizetype kCap = 2048;
// The longest header: 64-bit length and masking key.
constexpr qsizetype kLongestHeader = 14;

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    QByteArray stream()
    {
        QByteArray out;
        const int frames = 1 + pick(12);
        for (int i = 0; i < frames; ++i) {
            const int kind = pick(6);
            const QByteArray payload(pick(kind == 5 ? int(kCap) * 2 : 300), char('a' + pick(26)));
            const quint8 first = kind == 0 ? 0x01 : kind == 1 ? 0x00 : kind == 2 ? 0x80 : kind == 3 ? 0x89 : 0x81;
            out += clientFrame(first, payload, pick(2) == 0, pick(8) == 0);
        }
        return out;
    }
};

TEST(IngestWebSocketFuzz, MutatedStreamsInRandomPiecesStayWithinTheCap)
{
    for (quint64 seed = 1; seed <= 3000; ++seed) {
        Mutator mutator(seed);
        const QByteArray stream = mutator.mutate(mutator.stream(), 1 + mutator.pick(6), 6, [&](QByteArray& text, int at, int) {
            // A length byte set to one of the boundary forms.
            static const char lengths[] = {char(0x7e), char(0x7f), char(0xfe), char(0xff)};
            text[at] = lengths[mutator.pick(4)];
        });
        auto connection = Ws::create(nullptr, kCap);
        qsizetype largest = 0;
        connection->onText = [&](const QByteArray& message) { largest = std::max(largest, message.size()); };
        qsizetype at = 0;
        while (at < stream.size() && !connection->isClosed()) {
            const qsizetype piece = std::min<qsizetype>(stream.size() - at, 1 + mutator.pick(700));
            connection->receive(QByteArrayView(stream).sliced(at, piece));
            at += piece;
            ASSERT_LE(connection->bufferedBytes(), kCap + kLongestHeader) << "seed " << seed;
        }
        ASSERT_LE(largest, kCap) << "seed " << seed;
    }
}

} // namespace
