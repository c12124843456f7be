#include "QuillmarCore/Bots/BotWorkContext.h"

#include "QuillmarCore/Bots/FileSizeText.h"
#include "models/Calendar/DateTimeText.h"
#include "models/Coding/Text.h"

namespace quillmar::bots::BotWorkContext {

namespace {

constexpr QStringView kSessionOpening = u"\nSESSION: ";
constexpr QStringView kActivitySeparator = u" \u2014 ";
constexpr QStringView kRunsHeading = u"\nWHAT YOU RAN:\n";
constexpr QStringView kFilesHeading = u"\nFILES YOUR WORK PRODUCED:\n";
constexpr QStringView kWorkerHeading = u"\nWHAT YOUR WORKER SAID:\n";
constexpr QStringView kFullFileHeading = u", in full:\n";

// The bidirectional controls, which can make a text read otherwise than it runs.
bool isBidiControl(QChar c)
{
    const char16_t unit = c.unicode();
    return unit == 0x061c || unit == 0x200e || unit == 0x200f || (unit >= 0x202a && unit <= 0x202e)
        || (unit >= 0x2066 && unit <= 0x2069);
}

// A text a worker wrote, as the prompt may hold it: its line feeds and tabs kept, every other
// control and bidirectional control removed.
QString cleaned(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\t' || (!text::isControl(c) && !isBidiControl(c)))
            out.append(c);
    }
    return out;
}

std::optional<QString> cleaned(const std::optional<QString>& text)
{
    return text ? std::optional<QString>(cleaned(*text)) : std::nullopt;
}

QString timeText(Date at, const TimeStyle& style)
{
    return DateTimeText::abbreviatedDateTime(at, style.zone, style.locale);
}

QString extension(const QString& filename)
{
    const QString name = filename.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : text::lowercased(name.mid(dot + 1));
}

// The newest of the documents that pass, the earlier in the list on equal times.
template <typename Passes>
const Document* newest(const QList<Document>& documents, Passes passes)
{
    const Document* found = nullptr;
    for (const Document& document : documents) {
        if (passes(document) && (!found || document.modifiedAt > found->modifiedAt))
            found = &document;
    }
    return found;
}

// The lines of the block and the characters they take, joined by one line break each.
class Block {
public:
    explicit Block(qsizetype budget) : m_budget(budget) { m_lines.append(kHeader.toString()); }

    [[nodiscard]] qsizetype used() const { return m_used; }
    void markTruncated() { m_truncated = true; }

    // Kept when it fits the budget with its line break; otherwise dropped, and the block is
    // truncated.
    void offer(const QString& section)
    {
        const qsizetype length = text::characterCount(section);
        if (m_used + length + 1 <= m_budget) {
            m_lines.append(section);
            m_used += length + 1;
        } else {
            m_truncated = true;
        }
    }

    [[nodiscard]] Rendering rendering() const { return {m_lines.join(u'\n'), m_truncated}; }

private:
    qsizetype m_budget;
    QStringList m_lines;
    qsizetype m_used = text::characterCount(kHeader.toString());
    bool m_truncated = false;
};

} // namespace

bool Input::isEmpty() const
{
    return !sessionName && runs.isEmpty() && documents.isEmpty() && transcriptTail.isEmpty();
}

const QSet<QString>& readableExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("txt"),  QStringLiteral("text"),
        QStringLiteral("json"), QStringLiteral("csv"),     QStringLiteral("tsv"),  QStringLiteral("log"),
        QStringLiteral("yml"), QStringLiteral("yaml"),     QStringLiteral("html"), QStringLiteral("htm"),
    };
    return extensions;
}

bool isReadableText(const QString& filename)
{
    return readableExtensions().contains(extension(filename));
}

QString runLine(const Run& run, const TimeStyle& style)
{
    QString line = u"- " + cleaned(run.jobName) + u": " + cleaned(run.status);
    if (run.at)
        line += u" (" + timeText(*run.at, style) + u')';
    if (const std::optional<QString> note = cleaned(run.note); note && !note->isEmpty())
        line += kActivitySeparator + *note;
    return line;
}

Rendering render(const Input& input, qsizetype budget, const TimeStyle& style)
{
    if (input.isEmpty() || budget < 1)
        return {};
    Block block(budget);

    if (input.sessionName) {
        QString section = kSessionOpening + cleaned(*input.sessionName);
        if (const std::optional<QString> activity = cleaned(input.activity))
            section += kActivitySeparator + *activity;
        block.offer(section);
    }
    if (!input.runs.isEmpty()) {
        QStringList lines;
        for (const Run& run : input.runs)
            lines.append(runLine(run, style));
        block.offer(kRunsHeading + lines.join(u'\n'));
    }
    if (!input.documents.isEmpty()) {
        QStringList lines;
        for (const Document& document : input.documents) {
            lines.append(u"- " + cleaned(document.filename) + u" (" + fileSizeText(document.byteSize, style.locale)
                         + u", " + timeText(document.modifiedAt, style) + u')');
        }
        block.offer(kFilesHeading + lines.join(u'\n'));
    }
    if (!input.transcriptTail.isEmpty()) {
        QStringList lines;
        for (const QString& said : input.transcriptTail)
            lines.append(u"- " + cleaned(said));
        block.offer(kWorkerHeading + lines.join(u'\n'));
    }

    const Document* full = newest(input.documents, [](const Document& document) {
        return document.body && !cleaned(*document.body).isEmpty();
    });
    if (full) {
        const QString heading = u'\n' + cleaned(full->filename) + kFullFileHeading;
        const QString body = cleaned(*full->body);
        const qsizetype markerLength = text::characterCount(kCutMarker.toString());
        const qsizetype room = budget - block.used() - text::characterCount(heading) - markerLength - 1;
        if (room <= kLeastFileRoom) {
            block.markTruncated();
        } else if (text::characterCount(body) > room + markerLength) {
            block.offer(heading + text::prefixCharacters(body, room) + kCutMarker);
            block.markTruncated();
        } else {
            block.offer(heading + body);
        }
    }
    return block.rendering();
}

std::optional<Document> documentToLoad(const QList<Document>& documents, std::int64_t maxBytes)
{
    const Document* found = newest(documents, [&](const Document& document) {
        return !document.body && isReadableText(document.filename) && document.byteSize <= maxBytes;
    });
    return found ? std::optional<Document>(*found) : std::nullopt;
}

} // namespace quillmar::bots::BotWorkContext
