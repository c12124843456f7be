#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar::knowledge {

std::optional<QKFFormat::Parsed> QKFFormat::parse(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    if (lines.size() < 2 || text::trimmedSpacesAndTabs(lines.first()) != u"---")
        return std::nullopt;
    qsizetype closing = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (text::trimmedSpacesAndTabs(lines[i]) == u"---") {
            closing = i;
            break;
        }
    }
    if (closing < 0)
        return std::nullopt;
    Parsed parsed;
    for (qsizetype i = 1; i < closing; ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = text::trimmedSpacesAndTabs(line.first(colon));
        QString value = text::trimmedSpacesAndTabs(line.sliced(colon + 1));
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.sliced(1, value.size() - 2).replace(u"\\\""_qs, u"\""_qs);
        if (key.isEmpty())
            continue;
        parsed.frontmatter.insert(key, value);
    }
    parsed.body = lines.sliced(closing + 1).join(u'\n');
    return parsed;
}

std::optional<QMap<QString, QString>> QKFFormat::frontmatter(const QString& text)
{
    std::optional<Parsed> parsed = parse(text);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed->frontmatter);
}

QString QKFFormat::slug(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    bool lastCopied = true;
    for (const char32_t scalar : lower.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        const bool keep = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
                          || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (keep) {
            out += QString::fromUcs4(&scalar, 1);
            lastCopied = true;
        } else if (lastCopied) {
            out += u'-';
            lastCopied = false;
        }
    }
    qsizetype start = 0;
    qsizetype end = out.size();
    while (start < end && out[start] == u'-')
        ++start;
    while (end > start && out[end - 1] == u'-')
        --end;
    return out.sliced(start, end - start);
}

std::optional<Date> QKFFormat::parseTimestamp(const QString& text)
{
    return dates::parseIso8601Seconds(text);
}

} // namespace quillmar::knowledge
