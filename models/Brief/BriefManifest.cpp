/*
 * Turns the JSON a worker sends into a finished brief, or into nothing when it can't be used. Raw
 * bytes and chat text come in by separate entry points and meet in `decodeObject`, which checks
 * the shape first, then reads the chapters one by one while a running word total shrinks the
 * allowance of the next. Display title, headline, transcript and id are set in that order because
 * later ones build on earlier ones. The members of `Decoded` then measure or print the result
 * without changing it.
 */
#include "models/Brief/BriefManifest.h"

#include "models/Brief/BriefPrompt.h"
#include "models/Brief/BriefText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace quillmar::BriefManifest {

namespace {

// A member as text: a JSON string, trimmed; blank or of another type counts as missing.
QString textMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? BriefText::trimmed(value.toString()) : QString();
}

// Every reference tag out, as in a model's prose; a manifest carries no references.
QString cleaned(const QString& text)
{
    return BriefPrompt::sanitize(text, {}).text;
}

// Runs of white space as one space; longer than `limit` characters cut there with "…".
QString clip(const QString& text, int limit)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString joined = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
    if (joined.size() <= limit)
        return joined;
    // The ellipsis comes on top of the limit, so a title cut at 120 can be 121 long; trimming
    // first avoids a space before it.
    return joined.left(limit).trimmed() + QChar(0x2026);
}

// One chapter entry with `allowance` words left for its summary and items.
std::optional<BriefChapter> decodeChapter(const QJsonObject& object, int allowance)
{
    BriefChapter chapter;
    chapter.id = randomUuid();
    chapter.title = clip(cleaned(textMember(object, QLatin1StringView("title"))), kMaxTitleCharacters);
    chapter.type = enumFromRawValue<BriefChapter::Kind>(textMember(object, QLatin1StringView("kind")))
                       .value_or(BriefChapter::Kind::topic);
    // The summary is served first and the items share what it leaves: with an allowance of 100
    // words, a summary that uses them all leaves no room for any item.
    chapter.summary = BriefText::clipped(cleaned(textMember(object, QLatin1StringView("summary"))),
                                         std::min(allowance, kMaxSummaryWords));
    int remaining = allowance - BriefText::wordCount(chapter.summary);
    const QJsonArray items = object.value(QLatin1StringView("items")).toArray();
    for (qsizetype index = 0; index < items.size() && index < kMaxItemsPerChapter && remaining >= 1; ++index) {
        const QJsonValue item = items.at(index);
        QString text;
        // An item may be a bare string or an object with a "text" member; any other type leaves
        // the text empty and is skipped below, though it still uses up one of the sixteen entries.
        if (item.isString())
            text = item.toString();
        else if (item.isObject())
            text = textMember(item.toObject(), QLatin1StringView("text"));
        text = BriefText::clipped(cleaned(text), std::min(remaining, kMaxItemWords));
        if (text.isEmpty())
            continue;
        remaining -= BriefText::wordCount(text);
        chapter.items.append(BriefItem{randomUuid(), text, {}});
    }
    // Tested before the placeholder title goes in; a title without summary or items does not keep
    // a chapter.
    if (chapter.isEmpty())
        return std::nullopt;
    if (chapter.title.isEmpty())
        chapter.title = QStringLiteral("Chapter");
    return chapter;
}

std::optional<Date> date(const QJsonObject& object, QLatin1StringView key)
{
    const QString text = textMember(object, key);
    return text.isEmpty() ? std::nullopt : dates::parseIso8601(text);
}

// The same manifest always gives the same brief id: the UTF-8 of the title, U+0001 and the
// transcript hashed twice with 64-bit FNV-1a (from the standard offset basis, then from the
// golden-ratio constant), the two hashes big-endian one after the other.
quint64 fnv1a(const QByteArray& bytes, quint64 hash)
{
    for (const char byte : bytes) {
        // The cast matters where `char` is signed: a byte from 0x80 up would otherwise be
        // sign-extended and flip the upper bits as well. The product wraps modulo 2^64, as the
        // hash intends.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QUuid stableID(const QString& title, const QString& transcript)
{
    // The separator keeps the boundary in the hash: title "ab" with transcript "c" and title "a"
    // with "bc" give different bytes.
    const QByteArray bytes = (title + QChar(0x0001) + transcript).toUtf8();
    const quint64 first = fnv1a(bytes, 0xcbf29ce484222325ULL);
    const quint64 second = fnv1a(bytes, 0x9e3779b97f4a7c15ULL);
    std::array<uchar, 16> raw{};
    for (int index = 0; index < 8; ++index) {
        // Index 0 takes the top byte (shift 56) and index 7 the lowest (shift 0), so the id does
        // not depend on the machine's byte order.
        raw[std::size_t(index)] = uchar(first >> (56 - 8 * index));
        raw[std::size_t(8 + index)] = uchar(second >> (56 - 8 * index));
    }
    return QUuid::fromRfc4122(QByteArrayView(raw.data(), qsizetype(raw.size())));
}

std::optional<Decoded> decodeObject(const QJsonObject& root, const QDateTime& now)
{
    // A missing, blank or non-string type is accepted; only a type that names something else is
    // refused.
    if (const QString type = textMember(root, QLatin1StringView("type")); !type.isEmpty() && !acceptsType(type))
        return std::nullopt;

    const QString title = clip(cleaned(textMember(root, QLatin1StringView("title"))), kMaxTitleCharacters);
    QString headline = textMember(root, QLatin1StringView("headline"));
    if (headline.isEmpty())
        headline = textMember(root, QLatin1StringView("summary"));
    headline = BriefText::clipped(cleaned(headline), kMaxHeadlineWords);

    // Every entry must be an object, or there are no chapters at all.
    const QJsonValue chaptersValue = root.value(QLatin1StringView("chapters"));
    if (!chaptersValue.isArray())
        return std::nullopt;
    const QJsonArray entries = chaptersValue.toArray();
    // Runs over the whole array before the chapter cap applies, so a non-object in twentieth place
    // still refuses the manifest.
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            return std::nullopt;
    }
    Brief brief;
    int total = 0;
    // A discarded entry uses up an index but adds no words. With `total` below the cap, each
    // chapter starts with at least one word allowed.
    for (qsizetype index = 0; index < entries.size() && index < kMaxChapters && total < kMaxTotalWords; ++index) {
        if (auto chapter = decodeChapter(entries.at(index).toObject(), kMaxTotalWords - total)) {
            total += chapter->wordCount();
            brief.chapters.append(std::move(*chapter));
        }
    }
    if (brief.chapters.isEmpty())
        return std::nullopt;

    Decoded decoded;
    decoded.title = title;
    // The display title falls back to the headline, then to the first chapter's own title, then to
    // a fixed name. The literal compared here must stay the same as the placeholder set in
    // `decodeChapter`, or a placeholder would become the episode's title.
    if (decoded.title.isEmpty())
        decoded.title = clip(headline, kMaxTitleCharacters);
    if (decoded.title.isEmpty() && brief.chapters.first().title != u"Chapter")
        decoded.title = brief.chapters.first().title;
    if (decoded.title.isEmpty())
        decoded.title = QStringLiteral("Deep dive");
    brief.headline = headline.isEmpty() ? decoded.title : headline;
    std::optional<Date> generated = date(root, QLatin1StringView("generated_at"));
    if (!generated)
        generated = date(root, QLatin1StringView("generatedAt"));
    brief.generatedAt = generated.value_or(Date::fromDateTime(now));
    brief.periodStart = brief.generatedAt;
    brief.periodEnd = brief.generatedAt;
    brief.status = Brief::Status::ready;
    brief.transcript = BriefPrompt::transcript(brief);
    // Needs the final title and transcript, so it comes after both. Chapter and item ids are new
    // at each reading; only this one is repeatable.
    brief.id = stableID(decoded.title, brief.transcript);
    decoded.brief = std::move(brief);
    return decoded;
}

} // namespace

bool acceptsType(const QString& type)
{
    const QString folded = BriefText::trimmed(type).toLower();
    return folded == QLatin1StringView(kArtifactType) || folded == u"brief-manifest";
}

int Decoded::wordCount() const
{
    int words = BriefText::wordCount(brief.headline);
    for (const BriefChapter& chapter : brief.chapters)
        words += chapter.wordCount();
    return words;
}

double Decoded::estimatedSeconds() const
{
    // The constant is a double, so nothing is cut off by integer division: 310 words make 2
    // minutes, 120 seconds.
    return wordCount() / kWordsPerMinute * 60.0;
}

QString Decoded::markdown() const
{
    QString out = QStringLiteral("# ") + title + u'\n';
    // Skips the headline where `decodeObject` filled it from the title, which would otherwise
    // print the same words twice.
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

std::optional<Decoded> decodeData(const QByteArray& bytes, const QDateTime& now)
{
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return decodeObject(document.object(), now);
}

std::optional<Decoded> decodeText(const QString& text, const QDateTime& now)
{
    const std::optional<QJsonObject> object = BriefPrompt::answerObject(text, kMaxBytes);
    if (!object)
        return std::nullopt;
    return decodeObject(*object, now);
}

std::optional<Brief> brief(const QByteArray& bytes, const QDateTime& now)
{
    std::optional<Decoded> decoded = decodeData(bytes, now);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded->brief);
}

} // namespace quillmar::BriefManifest
