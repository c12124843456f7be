#include "QuillmarNetworking/P2PBulkTransport/FrameReader.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <QtEndian>

namespace quillmar::bulk {

std::optional<qint64> FrameReader::announcedLength() const
{
    if (m_buffer.size() < P2PBulk::kLengthBytes)
        return std::nullopt;
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > P2PBulk::kMaxFrameLength)
        throw P2PBulkError::frameTooLarge(length);
    return length;
}

void FrameReader::append(QByteArrayView bytes)
{
    // Once the length is known the frame's room is taken at once, never grown past it.
    if (m_buffer.size() >= P2PBulk::kLengthBytes) {
        const qint64 frame = m_buffer.size() + wanted();
        if (m_buffer.capacity() < frame && m_buffer.size() + bytes.size() <= frame)
            m_buffer.reserve(frame);
    }
    m_buffer.append(bytes);
}

qint64 FrameReader::wanted() const
{
    const qint64 buffered = m_buffer.size();
    if (buffered < P2PBulk::kLengthBytes)
        return P2PBulk::kLengthBytes - buffered;
    const qint64 length = std::min<qint64>(qFromBigEndian<quint32>(m_buffer.constData()), P2PBulk::kMaxFrameLength);
    return std::max<qint64>(0, P2PBulk::kLengthBytes + length - buffered);
}

std::optional<QByteArray> FrameReader::nextFrame()
{
    const std::optional<qint64> length = announcedLength();
    if (!length || m_buffer.size() < P2PBulk::kLengthBytes + *length)
        return std::nullopt;
    const qint64 end = P2PBulk::kLengthBytes + *length;
    QByteArray frame;
    if (end == m_buffer.size()) {
        // The usual case: the buffer is this frame alone, so its bytes move out whole.
        frame = std::move(m_buffer);
        m_buffer = QByteArray();
        frame.remove(0, P2PBulk::kLengthBytes);
    } else {
        frame = m_buffer.mid(P2PBulk::kLengthBytes, *length);
        m_buffer.remove(0, end);
    }
    return frame;
}

} // namespace quillmar::bulk
