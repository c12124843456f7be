#include "models/Brief/BriefPrompt.h"

#include "models/Brief/BriefText.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quillmar::BriefPrompt {

std::optional<QJsonObject> answerObject(QStringView answer, std::optional<qsizetype> maxBytes)
{
    const qsizetype first = answer.indexOf(u'{');
    const qsizetype last = answer.lastIndexOf(u'}');
    if (first < 0 || last < 0 || last <= first)
        return std::nullopt;
    const QStringView stretch = answer.sliced(first, last - first + 1);
    // A UTF-8 form is never shorter than the UTF-16 units it comes from, so a stretch already
    // over the cap in units needs no encoding to be refused.
    if (maxBytes && stretch.size() > *maxBytes)
        return std::nullopt;
    const QByteArray bytes = stretch.toUtf8();
    if (maxBytes && bytes.size() > *maxBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

Sanitized sanitize(const QString& text, const QSet<QString>& knownTokens)
{
    const QStringList found = BriefText::referenceTokens(text);
    QString cleaned = text;
    for (const QString& tag : found)
        cleaned.remove(tag);
    cleaned.remove(QStringLiteral("()"));
    cleaned.remove(QStringLiteral("[]"));
    QStringList pieces;
    for (const QStringView word : BriefText::words(cleaned))
        pieces.append(word.toString());
    cleaned = pieces.join(u' ');
    cleaned.replace(QStringLiteral(" ,"), QStringLiteral(","));
    cleaned.replace(QStringLiteral(" ."), QStringLiteral("."));

    Sanitized out{BriefText::trimmed(cleaned), {}};
    for (const QString& tag : found) {
        if (knownTokens.contains(tag))
            out.tokens.append(tag);
    }
    return out;
}

QString transcript(const Brief& brief)
{
    QString out;
    if (!brief.headline.isEmpty())
        out += brief.headline + u'\n';
    for (const BriefChapter& chapter : brief.chapters) {
        out += u'\n' + chapter.title + u'\n';
        if (!chapter.summary.isEmpty())
            out += chapter.summary + u'\n';
        for (const BriefItem& item : chapter.items)
            out += QStringLiteral("\u2022 ") + item.text + u'\n';
    }
    return BriefText::trimmed(out);
}

} // namespace quillmar::BriefPrompt
