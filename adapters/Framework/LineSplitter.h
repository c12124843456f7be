#pragma once
// Cuts an agent's output into lines at the line feed byte. A fragment without a line feed is
// held until one arrives (and never handed out when the output ends first). A line that
// grows past the cap is dropped whole, with one log line, and splitting goes on after its
// line feed, so one runaway line cannot take all memory.
//
// Thread: one reader at a time (the reader thread of one child).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace quillmar::adapters {

class LineSplitter {
public:
    static constexpr qsizetype kDefaultMaxLineBytes = qsizetype(64) * 1024 * 1024;

    explicit LineSplitter(qsizetype maxLineBytes = kDefaultMaxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // The complete lines in `data` and what came before it, without their line feeds.
    [[nodiscard]] QList<QByteArray> feed(QByteArrayView data);
    // The fragment held for an unfinished line, handed out once, for output that may end
    // without a final line feed; nothing while an over-long line is being dropped.
    [[nodiscard]] QByteArray takeRest();
    // Bytes held for an unfinished line.
    [[nodiscard]] qsizetype pendingBytes() const { return m_buffer.size(); }
    // Lines dropped for their length so far.
    [[nodiscard]] qsizetype droppedLines() const { return m_dropped; }

private:
    void dropOverlong(qsizetype length);

    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    // Inside a line that is being dropped: bytes are skipped up to its line feed.
    bool m_skipping = false;
    qsizetype m_skipped = 0;
    qsizetype m_dropped = 0;
};

} // namespace quillmar::adapters
