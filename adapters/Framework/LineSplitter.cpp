/*
 * Splits a byte stream that arrives in arbitrary chunks, carrying an unfinished line from one call
 * to the next. While a line is within the cap its bytes are buffered; past the cap they are merely
 * counted until its line feed.
 */
#include "adapters/Framework/LineSplitter.h"

#include "adapters/Framework/AdapterLogging.h"

namespace quillmar::adapters {

QList<QByteArray> LineSplitter::feed(QByteArrayView data)
{
    QList<QByteArray> lines;
    while (!data.isEmpty()) {
        const qsizetype feedAt = data.indexOf('\n');
        if (m_skipping) {
            if (feedAt < 0) {
                m_skipped += data.size();
                return lines;
            }
            dropOverlong(m_skipped + feedAt);
            m_skipping = false;
            m_skipped = 0;
            data = data.sliced(feedAt + 1);
            continue;
        }
        if (feedAt < 0) {
            // A line of exactly the cap is kept. With a cap of 10, 8 bytes held and 3 more without
            // a line feed start skipping at 11; a following "ab\n" then logs a dropped line of 13
            // bytes.
            if (m_buffer.size() + data.size() > m_maxLineBytes) {
                m_skipping = true;
                m_skipped = m_buffer.size() + data.size();
                m_buffer.clear();
                m_buffer.squeeze();
            } else {
                m_buffer.append(data);
            }
            return lines;
        }
        if (m_buffer.size() + feedAt > m_maxLineBytes) {
            dropOverlong(m_buffer.size() + feedAt);
            m_buffer.clear();
            m_buffer.squeeze();
        } else {
            m_buffer.append(data.first(feedAt));
            // The exchange hands the line over and leaves an empty buffer for the next one. Two
            // line feeds in a row give an empty line, which is kept.
            lines.append(std::exchange(m_buffer, {}));
        }
        data = data.sliced(feedAt + 1);
    }
    return lines;
}

QByteArray LineSplitter::takeRest()
{
    return std::exchange(m_buffer, {});
}

void LineSplitter::dropOverlong(qsizetype length)
{
    ++m_dropped;
    qCWarning(lcAgentProcess) << "output: dropped a line of" << length << "bytes, over the limit of"
                              << m_maxLineBytes;
}

} // namespace quillmar::adapters
