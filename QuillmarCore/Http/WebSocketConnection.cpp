#include "QuillmarCore/Http/WebSocketConnection.h"

#include "models/Foundation/Logging.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <type_traits>

QUILLMAR_LOGGING_CATEGORY(lcWebSocket, QUILLMAR_LOG_CORE, "websocket")

namespace quillmar::http {

namespace {

constexpr QByteArrayView kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

[[nodiscard]] quint8 byteAt(QByteArrayView bytes, qsizetype at)
{
    return static_cast<quint8>(bytes[at]);
}

[[nodiscard]] bool isControl(quint8 opcode)
{
    return (opcode & 0x8) != 0;
}

[[nodiscard]] bool isKnown(quint8 opcode)
{
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

// A status code a peer may send in a close frame (RFC 6455 section 7.4): the registered ones
// that may go on the wire (1000-1003, 1007-1014) and those kept for libraries and
// applications (3000-4999). 1004-1006 and 1015 are never sent; the rest are not assigned.
[[nodiscard]] bool isSendableCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Built twice, for AVX2 and for the baseline processor; the one the machine can run is picked
// when the library loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUILLMAR_UNMASK_PASS [[gnu::target_clones("avx2", "default")]]
#else
#define QUILLMAR_UNMASK_PASS
#endif

// `source` XORed with the 4-byte key into `target` (the same place or another), 32 bytes at a
// time, then what is left in straight steps: one pass over the bytes. `offset` is the position
// of `source` in the payload.
QUILLMAR_UNMASK_PASS void unmaskInto(char* target, const char* source, qsizetype size, const char key[4], qsizetype offset = 0)
{
    // The key as a word in memory order, turned to start at `offset`.
    quint32 key32 = 0;
    std::memcpy(&key32, key, 4);
    const int turn = int(offset & 3) * 8;
    if constexpr (std::endian::native == std::endian::little)
        key32 = std::rotr(key32, turn);
    else
        key32 = std::rotl(key32, turn);
    const quint64 key64 = (quint64(key32) << 32) | key32;
    qsizetype i = 0;
    const auto xorWord = [&](const auto& keyWord) {
        std::remove_cvref_t<decltype(keyWord)> word;
        std::memcpy(&word, source + i, sizeof word);
        word ^= keyWord;
        std::memcpy(target + i, &word, sizeof word);
        i += qsizetype(sizeof word);
    };
#if defined(__GNUC__)
    // Each block is loaded whole before it is stored, so the same place works as well.
    using Block = quint64 __attribute__((vector_size(32)));
    using HalfBlock = quint64 __attribute__((vector_size(16)));
    while (i + qsizetype(sizeof(Block)) <= size)
        xorWord(Block{key64, key64, key64, key64});
    if (i + qsizetype(sizeof(HalfBlock)) <= size)
        xorWord(HalfBlock{key64, key64});
    if (i + 8 <= size)
        xorWord(key64);
#else
    while (i + 8 <= size)
        xorWord(key64);
#endif
    if (i + 4 <= size)
        xorWord(key32);
    char last[4];
    std::memcpy(last, &key32, 4);
    for (qsizetype j = 0; i < size; ++i, ++j)
        target[i] = char(source[i] ^ last[j]);
}

// The same into another buffer for a short payload: whole blocks, and the last block again
// where they overlap (written twice, the same both times). One shorter than a block or long
// takes the pass above.
QUILLMAR_UNMASK_PASS void unmaskCopy(char* target, const char* source, qsizetype size, const char key[4])
{
#if defined(__GNUC__)
    constexpr qsizetype kShortBytes = 512;
    using Block = quint64 __attribute__((vector_size(32)));
    if (size >= qsizetype(sizeof(Block)) && size <= kShortBytes) {
        quint32 key32 = 0;
        std::memcpy(&key32, key, 4);
        const auto xorBlock = [&](qsizetype at, quint32 turned) {
            const quint64 key64 = (quint64(turned) << 32) | turned;
            Block block;
            std::memcpy(&block, source + at, sizeof block);
            block ^= Block{key64, key64, key64, key64};
            std::memcpy(target + at, &block, sizeof block);
        };
        qsizetype i = 0;
        for (; i + qsizetype(sizeof(Block)) <= size; i += qsizetype(sizeof(Block)))
            xorBlock(i, key32);
        if (i < size) {
            const qsizetype last = size - qsizetype(sizeof(Block));
            const int turn = int(last & 3) * 8;
            xorBlock(last, std::endian::native == std::endian::little ? std::rotr(key32, turn) : std::rotl(key32, turn));
        }
        return;
    }
#endif
    unmaskInto(target, source, size, key);
}

// The same in place.
void unmask(char* data, qsizetype size, const char key[4])
{
    unmaskInto(data, data, size, key);
}

Q_NEVER_INLINE void renewMessage(QByteArray& message, qsizetype size)
{
    message = QByteArray(size, Qt::Uninitialized);
}

// `message` made `size` bytes long: its storage written again when no one else holds it and
// it has the room, else new.
inline void prepareMessage(QByteArray& message, qsizetype size)
{
    if (!message.isDetached() || message.capacity() < size)
        renewMessage(message, size);
    else if (message.size() != size)
        message.resize(size);
}

// `message`'s storage, made for one of `size` bytes or written again for it, kept for the next
// one only when its receiver kept no copy and it is no larger than `spareBytes`: storage is only
// made anew as large as its message, so no larger storage is ever kept.
void keepMessage(QByteArray& message, qsizetype size, qsizetype spareBytes)
{
    if (!message.isDetached() || size > spareBytes)
        message = QByteArray();
}

constexpr std::chrono::seconds kLingerTime{5};

std::atomic<quint64> g_serials{0};

} // namespace

QByteArray WebSocketConnection::handshakeResponse(QByteArrayView key)
{
    QByteArray keyed = key.toByteArray();
    keyed += kGuid;
    const QByteArray accept = QCryptographicHash::hash(keyed, QCryptographicHash::Sha1).toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
        + "\r\n\r\n";
}

namespace {

// A frame's header for a payload of `size` bytes, appended.
void appendFrameHeader(QByteArray& out, WebSocketConnection::Opcode opcode, quint64 size)
{
    out += char(0x80 | quint8(opcode));
    if (size < 126) {
        out += char(size);
    } else if (size <= 0xFFFF) {
        out += char(126);
        out += char((size >> 8) & 0xFF);
        out += char(size & 0xFF);
    } else {
        out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((size >> shift) & 0xFF);
    }
}

} // namespace

QByteArray WebSocketConnection::encodeFrame(Opcode opcode, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + 10);
    appendFrameHeader(out, opcode, quint64(payload.size()));
    out += payload;
    return out;
}

QByteArray WebSocketConnection::encodeFrameInPlace(Opcode opcode, QByteArray payload)
{
    QByteArray header;
    appendFrameHeader(header, opcode, quint64(payload.size()));
    payload.prepend(header);
    return payload;
}

QByteArray WebSocketConnection::closeFrame(quint16 code, QByteArrayView reason)
{
    QByteArray payload;
    payload += char(code >> 8);
    payload += char(code & 0xFF);
    payload += reason.first(std::min(reason.size(), kControlPayloadBytes - 2));
    return encodeFrame(Opcode::close, payload);
}

std::optional<WebSocketConnection::FrameHeader> WebSocketConnection::readHeader(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    FrameHeader header;
    header.fin = (byteAt(bytes, 0) & 0x80) != 0;
    header.opcode = byteAt(bytes, 0) & 0x0F;
    header.reserved = (byteAt(bytes, 0) >> 4) & 0x07;
    header.masked = (byteAt(bytes, 1) & 0x80) != 0;
    const quint8 shortLength = byteAt(bytes, 1) & 0x7F;
    qsizetype at = 2;
    if (shortLength == 126) {
        if (bytes.size() < 4)
            return std::nullopt;
        header.payloadBytes = (quint64(byteAt(bytes, 2)) << 8) | byteAt(bytes, 3);
        at = 4;
    } else if (shortLength == 127) {
        if (bytes.size() < 10)
            return std::nullopt;
        for (qsizetype i = 2; i < 10; ++i)
            header.payloadBytes = (header.payloadBytes << 8) | byteAt(bytes, i);
        at = 10;
    } else {
        header.payloadBytes = shortLength;
    }
    if (header.masked) {
        if (bytes.size() < at + 4)
            return std::nullopt;
        at += 4;
    }
    header.headerBytes = at;
    return header;
}

std::optional<WebSocketConnection::Frame> WebSocketConnection::parseFrame(QByteArrayView bytes)
{
    const auto header = readHeader(bytes);
    if (!header || (header->payloadBytes >> 63) != 0)
        return std::nullopt;
    if (quint64(bytes.size() - header->headerBytes) < header->payloadBytes)
        return std::nullopt;
    const auto size = qsizetype(header->payloadBytes);
    Frame frame{header->fin, header->opcode, bytes.sliced(header->headerBytes, size).toByteArray(),
                header->headerBytes + size};
    if (header->masked)
        unmask(frame.payload.data(), size, bytes.constData() + header->headerBytes - 4);
    return frame;
}

bool WebSocketConnection::Utf8Stream::feed(QByteArrayView bytes)
{
    const auto* at = reinterpret_cast<const quint8*>(bytes.constData());
    const quint8* const end = at + bytes.size();
    while (at < end) {
        if (remaining == 0) {
            // Runs of ASCII a word at a time: the usual text is all of it.
            while (end - at >= 8) {
                quint64 word = 0;
                std::memcpy(&word, at, 8);
                if ((word & 0x8080808080808080ULL) != 0)
                    break;
                at += 8;
            }
            if (at == end)
                break;
            const quint8 lead = *at++;
            if (lead < 0x80)
                continue;
            // RFC 3629's table: the lead byte says how many follow and where the first of them
            // may lie, which rules out overlong forms, surrogates and code points past U+10FFFF.
            lower = 0x80;
            upper = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                remaining = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                remaining = 2;
                if (lead == 0xE0)
                    lower = 0xA0;
                else if (lead == 0xED)
                    upper = 0x9F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                remaining = 3;
                if (lead == 0xF0)
                    lower = 0x90;
                else if (lead == 0xF4)
                    upper = 0x8F;
            } else {
                return false;
            }
            continue;
        }
        const quint8 next = *at++;
        if (next < lower || next > upper)
            return false;
        --remaining;
        lower = 0x80;
        upper = 0xBF;
    }
    return true;
}

bool WebSocketConnection::isValidUtf8(QByteArrayView bytes)
{
    Utf8Stream stream;
    return stream.feed(bytes) && stream.atBoundary();
}

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(std::unique_ptr<QTcpSocket> socket,
                                                                 qsizetype maxMessageBytes, qint64 maxUnsentBytes)
{
    return std::make_shared<WebSocketConnection>(Private{}, std::move(socket), maxMessageBytes, maxUnsentBytes);
}

WebSocketConnection::WebSocketConnection(Private, std::unique_ptr<QTcpSocket> socket, qsizetype maxMessageBytes,
                                         qint64 maxUnsentBytes)
    : m_socket(socket.release()), m_maxMessageBytes(maxMessageBytes), m_maxUnsentBytes(maxUnsentBytes),
      m_serial(++g_serials)
{
}

WebSocketConnection::~WebSocketConnection()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        // It may be inside one of its own signals right now.
        m_socket->deleteLater();
    }
}

void WebSocketConnection::start()
{
    if (m_started || !m_socket || m_closed)
        return;
    m_started = true;
    std::weak_ptr<WebSocketConnection> weak = shared_from_this();
    m_socket->setReadBufferSize(kReadBytes);
    const auto ended = [weak] {
        if (auto self = weak.lock()) {
            self->onReadyRead();
            self->abort();
        }
    };
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [weak] {
        if (auto self = weak.lock())
            self->onReadyRead();
    });
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [weak] {
        const auto self = weak.lock();
        if (self && !self->m_closed && self->onWritten)
            self->onWritten();
    });
    QObject::connect(m_socket, &QTcpSocket::readChannelFinished, m_socket, ended);
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, ended);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, ended);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        abort();
        return;
    }
    onReadyRead();
}

void WebSocketConnection::onReadyRead()
{
    const auto keep = shared_from_this();
    while (!m_closed && m_socket && m_socket->bytesAvailable() > 0) {
        // What the socket holds in one block is handed over as it is, not copied.
        const QByteArray chunk = m_socket->read(std::min(m_socket->bytesAvailable(), kReadBytes));
        if (chunk.isEmpty())
            break;
        take(chunk);
    }
}

void WebSocketConnection::receive(QByteArrayView bytes)
{
    if (m_closed)
        return;
    const auto keep = shared_from_this();
    take(bytes);
}

void WebSocketConnection::take(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && !m_closed) {
        if (m_pending) {
            bytes = bytes.sliced(fillPending(bytes));
            continue;
        }
        if (m_buffer.isEmpty()) {
            // Frames are read where the bytes are; only the start of one not yet whole is kept.
            const qsizetype used = processFrames(bytes);
            if (!m_closed && !m_pending)
                m_buffer.append(bytes.sliced(used));
            return;
        }
        // The frame begun in the buffer takes as few of the new bytes as complete it (its
        // header first); the rest are read where they are.
        const std::optional<FrameHeader> header = readHeader(m_buffer);
        const quint64 missing = header ? quint64(header->headerBytes) + header->payloadBytes - quint64(m_buffer.size())
                                       : quint64(kLongestHeaderBytes - m_buffer.size());
        const auto added = qsizetype(std::min(missing, quint64(bytes.size())));
        m_buffer.append(bytes.first(added));
        bytes = bytes.sliced(added);
        const qsizetype used = processFrames(m_buffer);
        if (m_closed || m_pending) {
            m_buffer.clear();
        } else if (used > 0) {
            const qsizetype left = m_buffer.size() - used;
            std::memmove(m_buffer.data(), m_buffer.constData() + used, size_t(left));
            m_buffer.truncate(left);
        } else if (added == 0) {
            break;
        }
    }
}

qsizetype WebSocketConnection::fillPending(QByteArrayView bytes)
{
    Pending& pending = *m_pending;
    const qsizetype taken = std::min(bytes.size(), pending.payload.size() - pending.filled);
    char* const target = pending.payload.data() + pending.filled;
    if (pending.header.masked)
        unmaskInto(target, bytes.constData(), taken, pending.key, pending.filled);
    else
        std::memcpy(target, bytes.constData(), size_t(taken));
    pending.filled += taken;
    if (pending.filled < pending.payload.size())
        return taken;
    const FrameHeader header = pending.header;
    QByteArray payload = std::move(pending.payload);
    m_pending.reset();
    (void)act(header, std::move(payload));
    return taken;
}

qsizetype WebSocketConnection::deliverWholeRun(QByteArrayView bytes)
{
    // A message handed over from inside the receiver of another takes the long way, with
    // storage of its own.
    if (m_delivering)
        return 0;
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    const char* at = begin;
    // The run's messages are written into the same storage while their receiver keeps no copy.
    QByteArray& message = m_spareMessage;
    m_delivering = true;
    while (!m_closed && !m_fragmentOpcode && end - at >= 6) {
        const auto first = quint8(at[0]);
        const auto second = quint8(at[1]);
        // FIN, no reserved bit, text or binary; masked; no 64-bit length.
        if ((first != 0x81 && first != 0x82) || (second & 0x80) == 0 || second == 0xFF)
            break;
        qsizetype size = second & 0x7F;
        qsizetype headerBytes = 6;
        if (size == 126) {
            if (end - at < 8)
                break;
            size = (qsizetype(quint8(at[2])) << 8) | quint8(at[3]);
            headerBytes = 8;
        }
        if (size > m_maxMessageBytes || end - at - headerBytes < size)
            break;
        const char* const source = at + headerBytes;
        at = source + size;
        // Most often the storage of the message before, as long as this one.
        if (message.size() != size || !message.isDetached())
            prepareMessage(message, size);
        unmaskCopy(message.data(), source, size, source - 4);
        if (first == 0x81 && !isValidUtf8(message)) {
            failInvalidText("a text message that is not UTF-8");
            break;
        }
        if (onMessage)
            onMessage(message, Opcode(first & 0x0F));
        keepMessage(message, size, kSpareMessageBytes);
    }
    m_delivering = false;
    return at - begin;
}

qsizetype WebSocketConnection::processFrames(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (!m_closed) {
        const QByteArrayView rest = bytes.sliced(at);
        // The usual frames first: whole masked text or binary messages, not over the cap, all
        // here, outside a fragmented one. Everything else is read the long way.
        if (const qsizetype used = deliverWholeRun(rest)) {
            at += used;
            continue;
        }
        const auto header = readHeader(rest);
        if (!header)
            break;
        if (const char* fault = protocolFault(*header)) {
            failProtocol(fault);
            break;
        }
        // Refused on its header: a frame that announces too much is never buffered whole.
        if (!isControl(header->opcode)) {
            const quint64 before = header->opcode == quint8(Opcode::continuation) ? quint64(m_fragmentPayload.size()) : 0;
            if (before + header->payloadBytes > quint64(m_maxMessageBytes)) {
                refuseTooLarge();
                break;
            }
        }
        const auto size = qsizetype(header->payloadBytes);
        const qsizetype arrived = rest.size() - header->headerBytes;
        if (arrived < size) {
            // A large payload still coming goes to its own buffer of its announced size
            // (within the cap): it is copied once, not gathered and copied again.
            if (size >= kDirectPayloadBytes) {
                m_pending = Pending{*header, QByteArray(size, Qt::Uninitialized), 0, {}};
                if (header->masked)
                    std::memcpy(m_pending->key, rest.constData() + header->headerBytes - 4, 4);
                (void)fillPending(rest.sliced(header->headerBytes));
                return bytes.size();
            }
            break;
        }
        const char* const source = rest.constData() + header->headerBytes;
        at += header->headerBytes + size;
        if (header->fin && (header->opcode == quint8(Opcode::text) || header->opcode == quint8(Opcode::binary))) {
            // A whole message in one frame, the common case: handed over without being
            // gathered first.
            if (!deliverWhole(Opcode(header->opcode), source, size, header->masked ? source - 4 : nullptr))
                break;
            continue;
        }
        QByteArray payload(source, size);
        if (header->masked)
            unmask(payload.data(), size, source - 4);
        if (!act(*header, std::move(payload)))
            break;
    }
    return at;
}

const char* WebSocketConnection::protocolFault(const FrameHeader& header) const
{
    if (!isKnown(header.opcode))
        return "unknown opcode";
    if (!header.masked)
        return "an unmasked client frame";
    if (header.reserved != 0)
        return "reserved bits set without an extension";
    if ((header.payloadBytes >> 63) != 0)
        return "a 64-bit length with its top bit set";
    if (isControl(header.opcode)) {
        if (!header.fin)
            return "a fragmented control frame";
        if (header.payloadBytes > quint64(kControlPayloadBytes))
            return "a control frame over 125 bytes";
        return nullptr;
    }
    if (header.opcode == quint8(Opcode::continuation) && !m_fragmentOpcode)
        return "a continuation with no message to continue";
    if (header.opcode != quint8(Opcode::continuation) && m_fragmentOpcode)
        return "a new message inside an unfinished one";
    return nullptr;
}

void WebSocketConnection::failProtocol(const char* fault)
{
    if (m_closed)
        return;
    qCInfo(lcWebSocket) << "websocket" << m_serial << ":" << fault << "; closing with 1002";
    // Close code 1002, protocol error.
    endAfter(closeFrame(1002));
}

void WebSocketConnection::failInvalidText(const char* fault)
{
    if (m_closed)
        return;
    qCInfo(lcWebSocket) << "websocket" << m_serial << ":" << fault << "; closing with 1007";
    // Close code 1007, data inconsistent with the message's type.
    endAfter(closeFrame(1007));
}

void WebSocketConnection::endAfter(const QByteArray& last)
{
    const auto keep = shared_from_this();
    write(last);
    // The socket ends once `last` is out.
    if (!m_closed)
        end(false);
}

void WebSocketConnection::end(bool drop)
{
    m_closed = true;
    m_fragmentPayload.clear();
    m_fragmentOpcode.reset();
    m_pending.reset();
    letGo(drop);
    if (onClose)
        onClose();
}

bool WebSocketConnection::act(const FrameHeader& header, QByteArray payload)
{
    switch (Opcode(header.opcode)) {
    case Opcode::text:
    case Opcode::binary:
        m_fragmentOpcode = header.opcode;
        m_fragmentText = Utf8Stream{};
        // A text message is checked as its fragments come, a code point split between two
        // of them included.
        if (header.opcode == quint8(Opcode::text) && !m_fragmentText.feed(payload)) {
            failInvalidText("a text message that is not UTF-8");
            return false;
        }
        m_fragmentPayload = std::move(payload);
        break;
    case Opcode::continuation:
        if (m_fragmentOpcode == quint8(Opcode::text) && !m_fragmentText.feed(payload)) {
            failInvalidText("a text message that is not UTF-8");
            return false;
        }
        m_fragmentPayload += payload;
        break;
    case Opcode::ping:
        write(encodeFrame(Opcode::pong, payload));
        return !m_closed;
    case Opcode::pong:
        return true;
    case Opcode::close: {
        // A close body is a status code, then a reason in UTF-8; a code that may not be sent is
        // answered as the protocol error it is, never echoed.
        if (payload.size() == 1) {
            failProtocol("a close frame of one byte");
            return false;
        }
        if (payload.size() >= 2) {
            const quint16 code = quint16((quint16(quint8(payload[0])) << 8) | quint8(payload[1]));
            if (!isSendableCloseCode(code)) {
                failProtocol("a close code that may not be sent");
                return false;
            }
            if (!isValidUtf8(QByteArrayView(payload).sliced(2))) {
                failInvalidText("a close reason that is not UTF-8");
                return false;
            }
        }
        if (m_answerClose) {
            const QByteArray answer =
                payload.size() >= 2 ? encodeFrame(Opcode::close, QByteArrayView(payload).first(2)) : QByteArray("\x88\x00", 2);
            endAfter(answer);
            return false;
        }
        // The peer's close ends the connection; no close frame is echoed.
        abort();
        return false;
    }
    }
    if (!header.fin)
        return true;
    if (m_fragmentOpcode == quint8(Opcode::text) && !m_fragmentText.atBoundary()) {
        failInvalidText("a text message that ends inside a character");
        return false;
    }
    const QByteArray message = std::exchange(m_fragmentPayload, {});
    if (onMessage)
        onMessage(message, Opcode(*std::exchange(m_fragmentOpcode, std::nullopt)));
    return !m_closed;
}

bool WebSocketConnection::deliverWhole(Opcode kind, const char* source, qsizetype size, const char* key)
{
    // The storage of the message before is written again when its receiver kept no copy of it
    // (and this is not a message handed over from inside the receiver of another).
    QByteArray fresh;
    QByteArray& message = m_delivering ? fresh : m_spareMessage;
    prepareMessage(message, size);
    if (size > 0 && key)
        unmaskInto(message.data(), source, size, key);
    else if (size > 0)
        std::memcpy(message.data(), source, size_t(size));
    if (kind == Opcode::text && !isValidUtf8(message)) {
        failInvalidText("a text message that is not UTF-8");
        return false;
    }
    if (onMessage) {
        const bool outer = !std::exchange(m_delivering, true);
        onMessage(message, kind);
        m_delivering = !outer;
    }
    keepMessage(message, size, kSpareMessageBytes);
    return !m_closed;
}

QByteArray WebSocketConnection::farewellOverCap() const
{
    return closeFrame(1009);
}

void WebSocketConnection::refuseTooLarge()
{
    qCInfo(lcWebSocket) << "websocket" << m_serial << ": message over the cap; closing";
    endAfter(farewellOverCap());
}

void WebSocketConnection::send(const QByteArray& frame)
{
    if (!m_closed)
        write(frame);
}

void WebSocketConnection::close(std::optional<quint16> code, QByteArrayView reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_fragmentPayload.clear();
    m_fragmentOpcode.reset();
    m_pending.reset();
    if (!m_socket)
        return;
    m_socket->write(code ? closeFrame(*code, reason) : QByteArray("\x88\x00", 2));
    letGo(false);
}

qint64 WebSocketConnection::bytesToWrite() const
{
    return m_closed || !m_socket ? 0 : m_socket->bytesToWrite();
}

void WebSocketConnection::letGo(bool drop)
{
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    if (drop || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        // It may be inside one of its own signals right now.
        socket->deleteLater();
        return;
    }
    // Closed once what it holds is out; a peer that reads nothing is cut off.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerTime, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void WebSocketConnection::abort()
{
    if (m_closed)
        return;
    const auto keep = shared_from_this();
    end(true);
}

void WebSocketConnection::write(const QByteArray& bytes)
{
    if (m_closed || !m_socket)
        return;
    m_socket->write(bytes);
    if (m_socket->bytesToWrite() > m_maxUnsentBytes) {
        qCWarning(lcWebSocket) << "websocket" << m_serial << ": the peer leaves more than" << m_maxUnsentBytes
                               << "bytes unread; closing";
        abort();
    }
}

} // namespace quillmar::http
