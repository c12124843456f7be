#include "models/Coding/NDJSONLineBuffer.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// A line is skipped when nothing but spaces (any Unicode space separator) and tabs is left.
bool holdsText(const QString& line)
{
    for (const QChar c : line) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return true;
    }
    return false;
}

void addLine(QByteArrayView bytes, QStringList& lines)
{
    if (!bytes.isEmpty() && bytes.back() == '\r')
        bytes.chop(1);
    QString line = text::fromUtf8Lossy(bytes);
    if (holdsText(line))
        lines.append(std::move(line));
}

} // namespace

NDJSONLineBuffer::Failure::Failure(FailureCode code, QString message, qsizetype bytes)
    : ErrorWithCode(code, std::move(message)), m_bytes(bytes)
{
}

NDJSONLineBuffer::Failure NDJSONLineBuffer::Failure::lineTooLong(qsizetype bytes)
{
    return Failure(FailureCode::lineTooLong,
                   QStringLiteral("A line from the server grew past %1 bytes without ending. Nothing more was read.")
                       .arg(maxPendingBytes),
                   bytes);
}

QStringList NDJSONLineBuffer::append(QByteArrayView bytes)
{
    QStringList lines;
    if (bytes.isEmpty())
        return lines;

    // Only the new bytes are searched: the pending rest is known to hold no line feed.
    qsizetype start = 0;
    qsizetype feed = bytes.indexOf('\n');
    if (feed >= 0 && !m_pending.isEmpty()) {
        m_pending.append(bytes.first(feed));
        addLine(m_pending, lines);
        m_pending.clear();
        start = feed + 1;
        feed = bytes.indexOf('\n', start);
    }
    while (feed >= 0) {
        addLine(bytes.sliced(start, feed - start), lines);
        start = feed + 1;
        feed = bytes.indexOf('\n', start);
    }

    const QByteArrayView rest = bytes.sliced(start);
    if (m_pending.size() + rest.size() > maxPendingBytes) {
        m_pending.append(rest);
        throw Failure::lineTooLong(m_pending.size());
    }
    if (start == 0) {
        m_pending.append(rest);
    } else {
        // Storage of its own, so the chunk the lines came from is not kept alive behind it.
        m_pending = rest.toByteArray();
    }
    return lines;
}

std::optional<QString> NDJSONLineBuffer::finish()
{
    const QString rest = text::trimmed(text::fromUtf8Lossy(m_pending));
    m_pending = QByteArray();
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

} // namespace quillmar
