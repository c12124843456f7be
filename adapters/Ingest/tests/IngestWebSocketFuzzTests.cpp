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

// Small enough for many frames per stream, and large enough that payloads are read into a
// buffer of their own.
constexpr qsizetype kSmallCap = 2048;
constexpr qsizetype kLargeCap = 40 * 1024;
// The longest header: 64-bit length and masking key.
constexpr qsizetype kLongestHeader = 14;

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    Mutator(quint64 seed, qsizetype cap) : ByteMutator(seed), m_cap(cap) {}

    QByteArray stream()
    {
        QByteArray out;
        const int frames = 1 + pick(12);
        for (int i = 0; i < frames; ++i) {
            const int kind = pick(6);
            const int longest = kind == 5 ? int(m_cap) * 2 : kind == 4 ? int(m_cap) : 300;
            const QByteArray payload(pick(longest), char('a' + pick(26)));
            const quint8 first = kind == 0 ? 0x01 : kind == 1 ? 0x00 : kind == 2 ? 0x80 : kind == 3 ? 0x89 : 0x81;
            out += clientFrame(first, payload, pick(16) != 0, pick(8) == 0);
        }
        return out;
    }

private:
    qsizetype m_cap;
};

TEST(IngestWebSocketFuzz, MutatedStreamsInRandomPiecesStayWithinTheCap)
{
    for (quint64 seed = 1; seed <= 3000; ++seed) {
        const qsizetype cap = seed % 2 ? kSmallCap : kLargeCap;
        Mutator mutator(seed, cap);
        const QByteArray stream = mutator.mutate(mutator.stream(), 1 + mutator.pick(6), 6, [&](QByteArray& text, int at, int) {
            // A length byte set to one of the boundary forms.
            static const char lengths[] = {char(0x7e), char(0x7f), char(0xfe), char(0xff)};
            text[at] = lengths[mutator.pick(4)];
        });
        auto connection = Ws::create(nullptr, cap);
        qsizetype largest = 0;
        connection->onMessage = [&](const QByteArray& message, IngestWebSocketConnection::Opcode) {
            largest = std::max(largest, message.size());
        };
        qsizetype at = 0;
        while (at < stream.size() && !connection->isClosed()) {
            const qsizetype piece = std::min<qsizetype>(stream.size() - at, 1 + mutator.pick(seed % 2 ? 700 : 20000));
            connection->receive(QByteArrayView(stream).sliced(at, piece));
            at += piece;
            ASSERT_LE(connection->bufferedBytes(), cap + kLongestHeader) << "seed " << seed;
        }
        ASSERT_LE(largest, cap) << "seed " << seed;
    }
}

} // namespace
