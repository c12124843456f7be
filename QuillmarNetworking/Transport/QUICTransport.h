#pragma once
// What both ends of the QUIC phone link agree on: the one application protocol, the idle
// time-out, the TLS settings, and the phone's check of the listener's certificate, which
// pins its SPKI hash instead of trusting any authority. And `EnvelopeFrameReader`, which cuts
// the bytes of one stream into whole envelope frames (a 4-byte big-endian length, then the
// envelope's wire JSON).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>
#include <optional>

namespace quillmar::transport {

namespace QUICTransport {

// The only ALPN offered or accepted.
inline constexpr const char* kApplicationProtocol = "quillmar/1";
inline constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// TLS 1.3 alone, without the middlebox compatibility records QUIC has no use for.
inline constexpr const char* kTLSPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// The largest frame body either end takes: 4 MiB exactly.
inline constexpr quint32 kMaxFrameBody = 0x400000;

// The phone's verdict on the listener's certificate chain (DER, leaf first): true exactly
// when a 32-byte pin is given and the leaf's key is a P-256 key whose SPKI hash equals it,
// byte for byte. Nothing else of the certificate counts: not its dates, names or issuer.
[[nodiscard]] bool acceptsServerChain(const QList<QByteArray>& chainDer, const std::optional<QByteArray>& pinnedSPKIHash);

} // namespace QUICTransport

// One stream's reader: bytes in, whole frames (prefix included, each its own copy) out.
class EnvelopeFrameReader {
public:
    // The frames complete now, oldest first. A declared length above 4 MiB empties the reader,
    // drops the frames cut in this call and throws ProtocolError(frameTooLarge).
    [[nodiscard]] QList<QByteArray> feed(QByteArrayView chunk);

    // Bytes held for a frame not complete yet.
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

} // namespace quillmar::transport
