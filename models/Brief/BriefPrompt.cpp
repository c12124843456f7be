#include "models/Brief/BriefPrompt.h"

#include "models/Brief/BriefText.h"

namespace quillmar::BriefPrompt {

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
