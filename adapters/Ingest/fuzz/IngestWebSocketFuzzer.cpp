// libFuzzer over the WebSocket's receive loop: the input is cut into pieces by its own first
// bytes and fed as reads. It must never crash, never deliver a message over the cap and
// never hold more than one frame of at most the cap.

#include "adapters/Ingest/IngestWebSocketConnection.h"

#include <QByteArrayView>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>

using namespace quillmar::ingest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr qsizetype cap = 4096;
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0];
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    auto connection = IngestWebSocketConnection::create(nullptr, cap);
    connection->onMessage = [](const QByteArray& message, IngestWebSocketConnection::Opcode) {
        if (message.size() > cap)
            std::abort();
    };
    for (qsizetype at = 0; at < bytes.size() && !connection->isClosed(); at += piece) {
        connection->receive(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        if (connection->bufferedBytes() > cap + 14)
            std::abort();
    }
    return 0;
}
