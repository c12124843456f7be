/*
 * Splits text greedily: characters gather in a buffer until the next one would pass the cap, then
 * the buffer is cut after its last white space, or whole when it has none. What follows the cut
 * stays buffered and begins the next piece.
 */
#include "QuillmarVoice/Live/LiveCommentaryChunker.h"

#include "models/Coding/Text.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace quillmar::voice::LiveCommentaryChunker {

namespace {

// Unicode White_Space, judged on a character's first code point.
bool isWhiteSpace(QStringView character)
{
    return QChar::isSpace(text::firstCodePoint(character));
}

qsizetype utf8Size(QStringView character)
{
    return character.toUtf8().size();
}

} // namespace

QStringList chunks(const QString& text, qsizetype byteCap)
{
    Q_ASSERT(byteCap >= 4);
    if (text::isBlank(text))
        return {};

    QStringList result;
    QList<QStringView> buffer;
    qsizetype bufferBytes = 0;
    // The buffer length just after its last white space, when it holds one.
    std::optional<qsizetype> breakAt;

    const auto emitFirst = [&](qsizetype count) {
        QString piece;
        for (qsizetype i = 0; i < count; ++i)
            piece += buffer.at(i);
        result.append(piece);
        // The characters left over move to the front, so their byte count and break position,
        // which is an index into the buffer, have to be worked out again.
        buffer.remove(0, count);
        bufferBytes = 0;
        breakAt.reset();
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            bufferBytes += utf8Size(buffer.at(i));
            if (isWhiteSpace(buffer.at(i)))
                breakAt = i + 1;
        }
    };

    for (const QStringView character : text::characters(text)) {
        const qsizetype size = utf8Size(character);
        // With a cap of 6, "ab cdefg" fills the buffer with "ab cde"; "f" would make 7, so "ab "
        // goes out and "cde" stays to become "cdefg".
        if (!buffer.isEmpty() && bufferBytes + size > byteCap)
            emitFirst(breakAt && *breakAt >= 1 ? *breakAt : buffer.size());
        buffer.append(character);
        bufferBytes += size;
        if (isWhiteSpace(character))
            breakAt = buffer.size();
    }
    if (!buffer.isEmpty())
        emitFirst(buffer.size());
    return result;
}

} // namespace quillmar::voice::LiveCommentaryChunker
