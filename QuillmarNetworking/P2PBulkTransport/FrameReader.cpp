#include "QuillmarNetworking/P2PBulkTransport/FrameReader.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <QIODevice>
#include <QtEndian>

namespace quillmar::bulk {

std::optional<qint64> FrameReader::announcedLength() const
{
    if (buffered() < P2PBulk::kLengthBytes)
        return std::nullopt;
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData() + m_taken);
    if (length > P2PBulk::kMaxFrameLength)
        throw P2PBulkError::frameTooLarge(length);
    return length;
}

void FrameReader::dropTaken()
{
    if (m_taken == 0)
        return;
    // The usual case, the buffer holding that frame alone, keeps the buffer's room.
    if (m_taken == m_buffer.size())
        m_buffer.resize(0);
    else
        m_buffer.remove(0, m_taken);
    m_taken = 0;
}

void FrameReader::reserveFrame(qint64 adding)
{
    // Once the length is known the frame's room is taken at once, never grown past it.
    if (m_buffer.size() < P2PBulk::kLengthBytes)
        return;
    const qint64 frame = m_buffer.size() + wanted();
    if (m_buffer.capacity() < frame && m_buffer.size() + adding <= frame)
        m_buffer.reserve(frame);
}

void FrameReader::append(QByteArrayView bytes)
{
    dropTaken();
    reserveFrame(bytes.size());
    m_buffer.append(bytes);
}

qint64 FrameReader::readFrom(QIODevice& device)
{
    dropTaken();
    // Asking a socket for more than it holds costs it a read of its own.
    const qint64 wanting = std::min(wanted(), device.bytesAvailable());
    if (wanting <= 0)
        return 0;
    reserveFrame(wanting);
    const qsizetype before = m_buffer.size();
    m_buffer.resize(before + wanting);
    const qint64 read = device.read(m_buffer.data() + before, wanting);
    m_buffer.resize(before + std::max<qint64>(read, 0));
    return read;
}

qint64 FrameReader::wanted() const
{
    const qint64 held = buffered();
    if (held < P2PBulk::kLengthBytes)
        return P2PBulk::kLengthBytes - held;
    const qint64 length =
        std::min<qint64>(qFromBigEndian<quint32>(m_buffer.constData() + m_taken), P2PBulk::kMaxFrameLength);
    return std::max<qint64>(0, P2PBulk::kLengthBytes + length - held);
}

std::optional<QByteArrayView> FrameReader::nextFrame()
{
    dropTaken();
    const std::optional<qint64> length = announcedLength();
    if (!length || buffered() < P2PBulk::kLengthBytes + *length)
        return std::nullopt;
    m_taken = P2PBulk::kLengthBytes + *length;
    return QByteArrayView(m_buffer).sliced(P2PBulk::kLengthBytes, *length);
}

} // namespace quillmar::bulk
