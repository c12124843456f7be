#pragma once
// The server side of one WebSocket (RFC 6455) on a socket already past its handshake: the
// handshake's reply, the frame codec, and the receive loop that assembles messages under a
// cap and hands each whole one to `onMessage`. Every server of this program that takes
// WebSocket clients reads their frames here.
//
// This side never fragments and never masks. A message over the cap is refused as soon as
// a frame's header announces it (the running total for a fragmented one): the farewell
// frame (`farewellOverCap`, by default a close with code 1009), then the connection ends.
// What RFC 6455 calls a protocol error (an unknown opcode, an unmasked frame, RSV bits, a
// 64-bit length with its top bit set, a control frame fragmented or over 125 bytes, a
// continuation of nothing, a new message inside an unfinished one, a close frame of one byte
// or with a status code that may not be sent) gets the close frame with code 1002, then the
// end; a text message or a close reason that is not UTF-8 (checked as the fragments come)
// gets 1007. A valid close frame (answered with a close frame of its code when `answerClose`
// is set), a peer that has more than the unsent limit of ours unread, the end of the stream
// or a socket error tear the connection down; each of these ends calls `onClose`; `close`
// ends it from our side without `onClose`. A connection that ends with a last frame lets its
// socket go to write it: the socket is closed once that is out, or cut off after 5 s.
//
// Thread: the thread of the server that owns the socket; every call and the callbacks
// there. The callbacks may drop the connection or call `close`.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace quillmar::http {

class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
protected:
    struct Private {};

public:
    enum class Opcode : quint8 { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

    // RFC 6455's limit on a control frame's payload.
    static constexpr qsizetype kControlPayloadBytes = 125;
    // Ours that the peer has not read yet, past which the connection is given up, unless the
    // owner sets a limit of its own.
    static constexpr qint64 kUnsentBytes = 4 * 1024 * 1024;
    // What one read takes off the socket.
    static constexpr qint64 kReadBytes = 65'536;

    struct FrameHeader {
        bool fin = false;
        quint8 opcode = 0;
        bool masked = false;
        // The three RSV bits; no extension is negotiated, so any set is a protocol error.
        quint8 reserved = 0;
        // Length field and masking key included.
        qsizetype headerBytes = 0;
        quint64 payloadBytes = 0;
    };
    struct Frame {
        bool fin = false;
        quint8 opcode = 0;
        // Unmasked.
        QByteArray payload;
        // Header and payload.
        qsizetype length = 0;
    };

    // The 101 reply to a client's key: the accept value is the Base64 of the SHA-1 of the
    // key (as the request gave it) and RFC 6455's GUID.
    [[nodiscard]] static QByteArray handshakeResponse(QByteArrayView key);
    // One unfragmented, unmasked frame.
    [[nodiscard]] static QByteArray encodeFrame(Opcode opcode, QByteArrayView payload);
    // The same made of the payload itself: the header goes into its free room in front when
    // it has some, so a large payload is not copied.
    [[nodiscard]] static QByteArray encodeFrameInPlace(Opcode opcode, QByteArray payload);
    // A close frame with `code` and as much of `reason` as fits a control frame.
    [[nodiscard]] static QByteArray closeFrame(quint16 code, QByteArrayView reason = {});
    // Whether `bytes` are UTF-8 as RFC 3629 has it (no overlong form, surrogate or code point
    // past U+10FFFF), ending on a character's boundary.
    [[nodiscard]] static bool isValidUtf8(QByteArrayView bytes);
    // The same over bytes that come in pieces: a character may be split between two.
    struct Utf8Stream {
        // Continuation bytes still owed by the last character, and where the next may lie.
        quint8 remaining = 0;
        quint8 lower = 0x80;
        quint8 upper = 0xBF;
        // False at the first byte that cannot be UTF-8.
        [[nodiscard]] bool feed(QByteArrayView bytes);
        [[nodiscard]] bool atBoundary() const { return remaining == 0; }
    };

    // The header at the start of `bytes`; none until it is all there. Reserved bits are
    // ignored; a length written in a longer form than needed is accepted.
    [[nodiscard]] static std::optional<FrameHeader> readHeader(QByteArrayView bytes);
    // The frame at the start of `bytes`; none until it is whole (never for a 64-bit length
    // with its top bit set).
    [[nodiscard]] static std::optional<Frame> parseFrame(QByteArrayView bytes);

    // On a socket already past the handshake (null: frames are only fed through `receive`
    // and what would be written is dropped). `maxUnsentBytes`: ours unread past which the
    // connection is given up.
    [[nodiscard]] static std::shared_ptr<WebSocketConnection> create(std::unique_ptr<QTcpSocket> socket,
                                                                     qsizetype maxMessageBytes,
                                                                     qint64 maxUnsentBytes = kUnsentBytes);

    WebSocketConnection(Private, std::unique_ptr<QTcpSocket> socket, qsizetype maxMessageBytes,
                        qint64 maxUnsentBytes = kUnsentBytes);
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;
    // Aborts a socket still held without `onClose`.
    virtual ~WebSocketConnection();

    // Each whole message in the order they arrived, with the opcode of its first frame (text
    // or binary).
    std::function<void(const QByteArray& message, Opcode kind)> onMessage;
    // Once, when the connection is torn down from the peer's side or for a fault.
    std::function<void()> onClose;
    // Each time the socket has written some of ours.
    std::function<void()> onWritten;

    // Whether the peer's close frame is answered with one of ours, its code echoed, before the
    // connection ends; by default it ends at once. Set before `start`.
    void answerClose(bool answer) { m_answerClose = answer; }
    // Starts reading; set the callbacks first.
    void start();
    // Queues the bytes of an encoded frame; dropped once closed.
    void send(const QByteArray& frame);
    // A close frame (with `code` and `reason` when given, else with no status code), then
    // the connection ends; `onClose` is not called.
    void close(std::optional<quint16> code = std::nullopt, QByteArrayView reason = {});
    // Ends the connection at once and calls `onClose`; nothing once closed.
    void abort();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // Ours not written to the socket yet; 0 once closed.
    [[nodiscard]] qint64 bytesToWrite() const;

    // What one read hands over: appended to the buffer, and every whole frame acted on.
    void receive(QByteArrayView bytes);
    // Bytes held for a frame not yet whole.
    [[nodiscard]] qsizetype bufferedBytes() const { return m_buffer.size() + (m_pending ? m_pending->filled : 0); }

protected:
    // The last frame for a message over the cap.
    [[nodiscard]] virtual QByteArray farewellOverCap() const;

private:
    void onReadyRead();
    // Bytes as they arrive: to the pending payload first, then read as frames.
    void take(QByteArrayView bytes);
    // Acts on every whole frame at the start of `bytes`, a large payload still coming made
    // pending with what it has; how many bytes were used.
    qsizetype processFrames(QByteArrayView bytes);
    // Copies the pending payload's next bytes from the start of `bytes`, unmasked, and acts on
    // the frame once it is whole; how many bytes it took.
    qsizetype fillPending(QByteArrayView bytes);
    // Whether the frame was acted on without tearing down.
    bool act(const FrameHeader& header, QByteArray payload);
    // Hands over each whole masked text or binary message in one frame at the start of
    // `bytes` that may be read as it stands (within the cap, no fragmented message open), until
    // another frame or the end of the connection; how many bytes they took.
    qsizetype deliverWholeRun(QByteArrayView bytes);
    // Hands over the message of one unfragmented data frame whose payload is at `source`,
    // unmasked with `key` when it is masked; whether the connection is still open.
    bool deliverWhole(Opcode kind, const char* source, qsizetype size, const char* key);
    void refuseTooLarge();
    // What RFC 6455 makes this frame a protocol error for, read on its header and the message
    // being assembled; none when it may be read.
    [[nodiscard]] const char* protocolFault(const FrameHeader& header) const;
    // The close frame with code 1002, then the end.
    void failProtocol(const char* fault);
    // The close frame with code 1007 (text that is not UTF-8), then the end.
    void failInvalidText(const char* fault);
    // Writes `last`, then ends the connection once it is out, with `onClose`.
    void endAfter(const QByteArray& last);
    // Closed: the message being assembled dropped, the socket dropped at once or let go once
    // what it holds is out, then `onClose`.
    void end(bool drop);
    // The socket is no longer ours: aborted, or closed once what it holds is out (cut off
    // after the grace).
    void letGo(bool drop);
    void write(const QByteArray& bytes);

    QTcpSocket* m_socket = nullptr;
    const qsizetype m_maxMessageBytes;
    const qint64 m_maxUnsentBytes;
    const quint64 m_serial;
    // A payload of at least this size that has not all arrived is read into its own buffer.
    static constexpr qsizetype kDirectPayloadBytes = 16 * 1024;
    // A frame's header at its longest: the 64-bit length and the masking key.
    static constexpr qsizetype kLongestHeaderBytes = 14;
    struct Pending {
        FrameHeader header;
        QByteArray payload;
        qsizetype filled = 0;
        char key[4];
    };
    QByteArray m_buffer;
    std::optional<Pending> m_pending;
    std::optional<quint8> m_fragmentOpcode;
    QByteArray m_fragmentPayload;
    // The UTF-8 check of a text message being assembled.
    Utf8Stream m_fragmentText;
    // The storage of the last message handed over, when no receiver kept it.
    QByteArray m_spareMessage;
    // Inside `onMessage` for a message of `m_spareMessage`.
    bool m_delivering = false;
    static constexpr qsizetype kSpareMessageBytes = kDirectPayloadBytes;
    bool m_closed = false;
    bool m_started = false;
    bool m_answerClose = false;
};

} // namespace quillmar::http
