#include "models/Brief/BriefManifest.h"

#include "models/Brief/BriefPrompt.h"
#include "models/Brief/BriefText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>

namespace quillmar::BriefManifest {

namespace {

// A member as text: a JSON string, trimmed; blank or of another type counts as missing.
QString textMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// Runs of white space as one space; longer than `limit` characters cut there with "…".
QString clipCharacters(const QString& text, int limit)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString joined = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
    if (joined.size() <= limit)
        return joined;
    return joined.left(limit).trimmed() + QChar(0x2026);
}

std::optional<BriefChapter> readChapter(const QJsonObject& object)
{
    BriefChapter chapter;
    chapter.id = randomUuid();
    chapter.title = clipCharacters(textMember(object, QLatin1StringView("title")), kMaxTitleCharacters);
    chapter.summary = textMember(object, QLatin1StringView("summary"));
    const QJsonArray items = object.value(QLatin1StringView("items")).toArray();
    for (qsizetype index = 0; index < items.size() && index < kMaxItemsPerChapter; ++index) {
        const QJsonValue item = items.at(index);
        QString text;
        if (item.isString())
            text = item.toString().trimmed();
        else if (item.isObject())
            text = textMember(item.toObject(), QLatin1StringView("text"));
        if (!text.isEmpty())
            chapter.items.append(BriefItem{randomUuid(), text, {}});
    }
    if (chapter.summary.isEmpty() && chapter.items.isEmpty())
        return std::nullopt;
    if (chapter.title.isEmpty())
        chapter.title = QStringLiteral("Chapter");
    return chapter;
}

std::optional<Date> readDate(const QJsonObject& object, QLatin1StringView key)
{
    const QString text = textMember(object, key);
    if (text.isEmpty())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return Date::fromDateTime(date);
}

// The same manifest always gives the same brief id: the UTF-8 of the title, U+0001 and the
// transcript hashed twice with 64-bit FNV-1a (from the standard offset basis, then from the
// golden-ratio constant), the two hashes big-endian one after the other.
quint64 fnv1a(const QByteArray& bytes, quint64 hash)
{
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QUuid stableID(const QString& title, const QString& transcript)
{
    const QByteArray bytes = (title + QChar(0x0001) + transcript).toUtf8();
    const quint64 first = fnv1a(bytes, 0xcbf29ce484222325ULL);
    const quint64 second = fnv1a(bytes, 0x9e3779b97f4a7c15ULL);
    std::array<uchar, 16> raw{};
    for (int index = 0; index < 8; ++index) {
        raw[std::size_t(index)] = uchar(first >> (56 - 8 * index));
        raw[std::size_t(8 + index)] = uchar(second >> (56 - 8 * index));
    }
    return QUuid::fromRfc4122(QByteArrayView(raw.data(), qsizetype(raw.size())));
}

} // namespace

bool isManifestType(const QString& type)
{
    const QString folded = type.trimmed().toLower();
    return folded == u"brief-manifest@1" || folded == u"brief-manifest";
}

int Decoded::wordCount() const
{
    int words = BriefText::wordCount(brief.headline);
    for (const BriefChapter& chapter : brief.chapters)
        words += chapter.wordCount();
    return words;
}

QString Decoded::markdown() const
{
    QString out = QStringLiteral("# ") + title + u'\n';
    if (!brief.headline.isEmpty() && brief.headline != title)
        out += u'\n' + brief.headline + u'\n';
    for (const BriefChapter& chapter : brief.chapters) {
        out += QStringLiteral("\n## ") + chapter.title + u'\n';
        if (!chapter.summary.isEmpty())
            out += u'\n' + chapter.summary + u'\n';
        if (!chapter.items.isEmpty()) {
            out += u'\n';
            for (const BriefItem& item : chapter.items)
                out += QStringLiteral("- ") + item.text + u'\n';
        }
    }
    return out;
}

std::optional<Decoded> decode(const QString& text, const QDateTime& now)
{
    const std::optional<QJsonObject> object = BriefPrompt::answerObject(text, kMaxBytes);
    if (!object)
        return std::nullopt;
    const QJsonObject& root = *object;
    if (const QString type = textMember(root, QLatin1StringView("type")); !type.isEmpty() && !isManifestType(type))
        return std::nullopt;

    const QString title = clipCharacters(textMember(root, QLatin1StringView("title")), kMaxTitleCharacters);
    QString headline = textMember(root, QLatin1StringView("headline"));
    if (headline.isEmpty())
        headline = textMember(root, QLatin1StringView("summary"));

    // Every entry must be an object, or there are no chapters at all.
    const QJsonValue chaptersValue = root.value(QLatin1StringView("chapters"));
    if (!chaptersValue.isArray())
        return std::nullopt;
    const QJsonArray entries = chaptersValue.toArray();
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
    }
    Brief brief;
    for (qsizetype index = 0; index < entries.size() && index < kMaxChapters; ++index) {
        if (auto chapter = readChapter(entries.at(index).toObject()))
            brief.chapters.append(std::move(*chapter));
    }
    if (brief.chapters.isEmpty())
        return std::nullopt;

    Decoded decoded;
    decoded.title = title;
    if (decoded.title.isEmpty())
        decoded.title = clipCharacters(headline, kMaxTitleCharacters);
    if (decoded.title.isEmpty() && brief.chapters.first().title != u"Chapter")
        decoded.title = brief.chapters.first().title;
    if (decoded.title.isEmpty())
        decoded.title = QStringLiteral("Deep dive");
    brief.headline = headline.isEmpty() ? decoded.title : headline;
    brief.generatedAt = readDate(root, QLatin1StringView("generated_at"))
                            .value_or(readDate(root, QLatin1StringView("generatedAt")).value_or(Date::fromDateTime(now)));
    brief.periodStart = brief.generatedAt;
    brief.periodEnd = brief.generatedAt;
    brief.status = Brief::Status::ready;
    brief.transcript = BriefPrompt::transcript(brief);
    brief.id = stableID(decoded.title, brief.transcript);
    decoded.brief = std::move(brief);
    return decoded;
}

} // namespace quillmar::BriefManifest
