/*
 * Checks a listener's leaf certificate against a pinned key hash, and cuts the bytes of one stream
 * into frames. The reader keeps an unfinished tail between calls, so a chunk may end anywhere,
 * even inside a length prefix.
 */
#include "QuillmarNetworking/Transport/QUICTransport.h"

#include "QuillmarNetworking/Transport/TransportCertificate.h"

#include "protocol/Link/ProtocolError.h"

#include <QtEndian>

namespace quillmar::transport {

bool QUICTransport::acceptsServerChain(const QList<QByteArray>& chainDer, const std::optional<QByteArray>& pinnedSPKIHash)
{
    if (chainDer.isEmpty() || !pinnedSPKIHash || pinnedSPKIHash->size() != 32)
        return false;
    const std::optional<QByteArray> leaf = spkiHash(chainDer.first());
    return leaf && *leaf == *pinnedSPKIHash;
}

QList<QByteArray> EnvelopeFrameReader::feed(QByteArrayView chunk)
{
    m_buffer.append(chunk);
    QList<QByteArray> frames;
    // The cut frames leave the front of the buffer once, at the end, not one at a time.
    qsizetype at = 0;
    while (m_buffer.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + at);
        if (length > QUICTransport::kMaxFrameBody) {
            m_buffer.clear();
            throw link::ProtocolError::frameTooLarge();
        }
        // A prefix of 10 needs 14 bytes in hand; with 13 the loop stops and the tail waits for the
        // next chunk.
        if (m_buffer.size() - at < qsizetype(length) + 4)
            break;
        frames.append(m_buffer.mid(at, qsizetype(length) + 4));
        at += qsizetype(length) + 4;
    }
    m_buffer.remove(0, at);
    return frames;
}

} // namespace quillmar::transport
