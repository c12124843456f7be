#pragma once
// Client frames written by hand for the tests of WebSocket servers, hostile ones included.

#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QtGlobal>

#include <optional>

namespace quillmar::testing {

// A client frame with `firstByte` (FIN, RSV bits, opcode) as it stands: masked with a fixed
// key unless told otherwise; `longForm` writes the length in its 64-bit form.
inline QByteArray clientFrame(quint8 firstByte, QByteArrayView payload, bool masked = true, bool longForm = false)
{
    QByteArray out;
    out += char(firstByte);
    const auto size = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (size < 126 && !longForm) {
        out += char(maskBit | char(size));
    } else if (size <= 0xFFFF && !longForm) {
        out += char(maskBit | 126);
        out += char(size >> 8);
        out += char(size & 0xFF);
    } else {
        out += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((size >> shift) & 0xFF);
    }
    if (!masked)
        return out + payload.toByteArray();
    const char key[4] = {char(0x37), char(0xfa), char(0x21), char(0x3d)};
    out.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

// The payload of the first close frame among a server's frames (unmasked, as a server's
// are); none while none has come whole.
inline std::optional<QByteArray> firstClosePayload(QByteArrayView frames)
{
    for (qsizetype at = 0; at + 2 <= frames.size();) {
        const int opcode = quint8(frames[at]) & 0x0f;
        qsizetype length = quint8(frames[at + 1]) & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (at + 4 > frames.size())
                return std::nullopt;
            length = (qsizetype(quint8(frames[at + 2])) << 8) | quint8(frames[at + 3]);
            header = 4;
        } else if (length == 127) {
            if (at + 10 > frames.size())
                return std::nullopt;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(frames[at + i]);
            header = 10;
        }
        if (at + header + length > frames.size())
            return std::nullopt;
        if (opcode == 0x8)
            return frames.sliced(at + header, length).toByteArray();
        at += header + length;
    }
    return std::nullopt;
}

// A close frame's payload: the status code, then the reason.
inline QByteArray closePayload(quint16 code, QByteArrayView reason = {})
{
    QByteArray payload;
    payload += char(code >> 8);
    payload += char(code & 0xff);
    return payload + reason.toByteArray();
}

// What RFC 6455 has a server do with a client's frames, for a table each WebSocket server of
// the program runs through: the payload of the close frame it answers with (the code alone;
// empty for a close without one), or none when the connection stays open.
struct FramingCase {
    const char* name;
    QByteArray bytes;
    std::optional<QByteArray> answer;
};

inline QList<FramingCase> framingCases()
{
    const auto code = [](quint16 value) { return closePayload(value); };
    QList<FramingCase> cases{
        {"UTF-8 text with a character split between fragments",
         QByteArray(clientFrame(0x01, "caf\xc3") + clientFrame(0x00, "\xa9 \xf0\x9f") + clientFrame(0x80, "\x98\x80")),
         std::nullopt},
        {"text that is not UTF-8", clientFrame(0x81, "\xc0\xaf"), code(1007)},
        {"text with a surrogate", clientFrame(0x81, "a\xed\xa0\x80"), code(1007)},
        {"text past U+10FFFF", clientFrame(0x81, "\xf4\x90\x80\x80"), code(1007)},
        {"text with an overlong form", clientFrame(0x81, "\xf0\x80\x80\xaf"), code(1007)},
        {"a long text with one stray byte at its end", clientFrame(0x81, QByteArray(QByteArray(20'000, 'a') + "\xff")), code(1007)},
        {"fragments that break a character",
         QByteArray(clientFrame(0x01, "ok\xe2\x82") + clientFrame(0x80, "(")), code(1007)},
        {"fragmented text that ends inside a character",
         QByteArray(clientFrame(0x01, "ok") + clientFrame(0x80, "\xe2\x82")), code(1007)},
        {"a close whose reason is not UTF-8", clientFrame(0x88, closePayload(1000, "\xff")), code(1007)},
        {"a close of one byte", clientFrame(0x88, "\x03"), code(1002)},
        {"a 64-bit length with its top bit set",
         QByteArray("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x01\x37\xfa\x21\x3d", 14), code(1002)},
        {"a close without a code", clientFrame(0x88, ""), QByteArray()},
        {"a close with a reason", clientFrame(0x88, closePayload(1000, "done \xe2\x9c\x93")), code(1000)},
    };
    for (const quint16 refused : {0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535})
        cases.append({"a close code that may not be sent", clientFrame(0x88, code(refused)), code(1002)});
    for (const quint16 taken : {1001, 1003, 1007, 1011, 1012, 1014, 3000, 4000, 4999})
        cases.append({"a close code that may be sent", clientFrame(0x88, code(taken)), code(taken)});
    return cases;
}

// A WebSocket client written by hand on a loopback TCP socket: the head as given, then raw
// frames; it keeps what the server sends.
class RawWebSocketPeer {
public:
    RawWebSocketPeer(quint16 port, const QByteArray& head)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] { m_closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        (void)waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
        m_socket.write(head);
    }
    ~RawWebSocketPeer()
    {
        QObject::disconnect(&m_socket, nullptr, nullptr, nullptr);
        m_socket.abort();
    }
    RawWebSocketPeer(const RawWebSocketPeer&) = delete;
    RawWebSocketPeer& operator=(const RawWebSocketPeer&) = delete;

    // The handshake's answer status; 0 when none came.
    int answer()
    {
        (void)waitUntil([&] { return m_received.contains("\r\n\r\n") || m_closed; });
        if (!m_received.startsWith("HTTP/1.1 "))
            return 0;
        return m_received.mid(9, 3).toInt();
    }
    // The server's frames after its answer.
    [[nodiscard]] QByteArrayView frames() const
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        return end < 0 ? QByteArrayView() : QByteArrayView(m_received).sliced(end + 4);
    }
    // Waits for the server's close frame; its payload, or none.
    std::optional<QByteArray> waitClose()
    {
        (void)waitUntil([&] { return firstClosePayload(frames()).has_value() || m_closed; });
        return firstClosePayload(frames());
    }
    bool waitClosed() { return waitUntil([&] { return m_closed; }); }
    void write(const QByteArray& bytes) { m_socket.write(bytes); }
    [[nodiscard]] bool closed() const { return m_closed; }
    [[nodiscard]] const QByteArray& received() const { return m_received; }

private:
    QByteArray m_received;
    bool m_closed = false;
    QTcpSocket m_socket;
};

} // namespace quillmar::testing
