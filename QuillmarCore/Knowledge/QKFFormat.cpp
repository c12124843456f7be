/*
 * Writes and reads page text as plain line-based string work, not with a general YAML or Markdown
 * parser. `render` puts values through `scalar`, and `parse` undoes that quoting after splitting
 * at the fences. `frontmatter`, `validate` and `extraFields` build on the parsed map, while
 * `section` scans the raw text itself. The link functions share two patterns and bring page
 * targets to one form through `linkPath`. The only state is the constant patterns and key list,
 * each built on first use.
 */
#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Coding/Text.h"

#include <QRegularExpression>

namespace quillmar::knowledge {

namespace {

const QRegularExpression& wikiLinkPattern()
{
    // The target needs at least one character and ends at the first "]", so "[[a/b]]" captures
    // "a/b" and "[[]]" does not match.
    static const QRegularExpression pattern(QStringLiteral("\\[\\[([^\\]]+)\\]\\]"));
    return pattern;
}

const QRegularExpression& markdownLinkPattern()
{
    // The label may be empty, but the target may not; it ends at the first ")".
    static const QRegularExpression pattern(QStringLiteral("\\[[^\\]]*\\]\\(([^)]+)\\)"));
    return pattern;
}

// The index of the closing fence among `lines`; none when the lines open no frontmatter.
std::optional<qsizetype> closingFence(const QStringList& lines)
{
    if (lines.size() < 2 || text::trimmedSpacesAndTabs(lines.first()) != u"---")
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (text::trimmedSpacesAndTabs(lines[i]) == u"---")
            return i;
    }
    // An opening fence that is never closed counts as no frontmatter at all.
    return std::nullopt;
}

} // namespace

QString trimmedSectionText(const QString& text)
{
    // Only these four characters go; other Unicode spaces stay. Text made of nothing else gives an
    // empty string, as both loops stop where the ends meet.
    const auto trimmable = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

QString QKFFormat::scalar(const QString& value)
{
    QString line = value;
    // Done before the quote test, so a line feed at either end becomes a blank there and forces
    // quotes.
    line.replace(u'\n', u' ');
    static constexpr QStringView kQuoted = u":[]{}#,\"";
    bool quote = line.startsWith(u' ') || line.endsWith(u' ');
    for (qsizetype i = 0; !quote && i < line.size(); ++i)
        quote = kQuoted.contains(line[i]);
    if (!quote)
        return line;
    // For example, the value a: "b" is written as "a: \"b\"". An empty value stays unquoted.
    return u'"' + line.replace(u"\""_qs, u"\\\""_qs) + u'"';
}

// `render` and `extraFields` both use this list, so fields carried over from an old page never
// appear twice beside the ones `render` writes itself.
const QStringList& QKFFormat::reservedKeys()
{
    static const QStringList keys{u"type"_qs,        u"id"_qs,        u"title"_qs,
                                  u"description"_qs, u"timestamp"_qs, u"tags"_qs};
    return keys;
}

QString QKFFormat::render(const QString& type, const QString& id, const QString& title,
                          const std::optional<QString>& description, Date timestamp, const QStringList& tags,
                          const QList<Section>& sections, const QMap<QString, QString>& extraFields)
{
    // `type` and `id` are written as they are, without `scalar`, so the caller must pass values
    // that fit on one line unquoted.
    QString text = u"---\ntype: " + type + u"\nid: " + id + u"\ntitle: " + scalar(title) + u'\n';
    if (description && !description->isEmpty())
        text += u"description: " + scalar(*description) + u'\n';
    text += u"timestamp: " + formatTimestamp(timestamp) + u'\n';
    QStringList written;
    // Each tag is quoted by itself, so a comma inside one stays apart from the separators: the
    // tags "a,b" and "c" give ["a,b", c].
    for (const QString& tag : tags)
        written.append(scalar(tag));
    text += u"tags: [" + written.join(u", ") + u"]\n";
    for (auto field = extraFields.cbegin(); field != extraFields.cend(); ++field) {
        if (!reservedKeys().contains(field.key()))
            text += field.key() + u": " + scalar(field.value()) + u'\n';
    }
    text += u"---\n\n";
    QStringList bodies;
    // Each body ends in its own line feed, and the join adds another, which makes the empty line
    // between sections.
    for (const Section& section : sections)
        bodies.append(u"## " + section.first + u'\n' + trimmedSectionText(section.second) + u'\n');
    return text + bodies.join(u'\n');
}

std::optional<QKFFormat::Parsed> QKFFormat::parse(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    const std::optional<qsizetype> closing = closingFence(lines);
    if (!closing)
        return std::nullopt;
    Parsed parsed;
    for (qsizetype i = 1; i < *closing; ++i) {
        const QString& line = lines[i];
        // Splits at the first colon only, so the colons in a time such as 10:20:30 stay in the
        // value. Lines without a colon are skipped.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = text::trimmedSpacesAndTabs(line.first(colon));
        QString value = text::trimmedSpacesAndTabs(line.sliced(colon + 1));
        // Trimming came first, so blanks inside the quotes survive. The size test keeps a lone
        // quote mark from counting as both ends. A tag list begins with "[" and stays one raw
        // string.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.sliced(1, value.size() - 2).replace(u"\\\""_qs, u"\""_qs);
        if (key.isEmpty())
            continue;
        // A repeated key keeps its last value.
        parsed.frontmatter.insert(key, value);
    }
    // The empty line that `render` puts after the fence is kept, so the body of a rendered page
    // with sections begins with a line feed.
    parsed.body = lines.sliced(*closing + 1).join(u'\n');
    return parsed;
}

std::optional<QMap<QString, QString>> QKFFormat::frontmatter(const QString& text)
{
    std::optional<Parsed> parsed = parse(text);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed->frontmatter);
}

QStringList QKFFormat::validate(const QString& text)
{
    const std::optional<QMap<QString, QString>> fields = frontmatter(text);
    if (!fields)
        return {QStringLiteral("missing YAML frontmatter (--- \u2026 ---)")};
    // A key that is absent and one with an empty value are treated alike.
    if (fields->value(QStringLiteral("type")).isEmpty())
        return {QStringLiteral("missing required QKF frontmatter key: type")};
    return {};
}

QMap<QString, QString> QKFFormat::extraFields(const QMap<QString, QString>& frontmatter)
{
    QMap<QString, QString> extra = frontmatter;
    for (const QString& key : reservedKeys())
        extra.remove(key);
    return extra;
}

std::optional<QString> QKFFormat::section(const QString& name, const QString& text)
{
    const QStringList lines = text.split(u'\n');
    const QString heading = u"## " + name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (text::trimmedSpacesAndTabs(lines[i]) != heading)
            continue;
        qsizetype end = i + 1;
        // A "### " line does not end the section, since its third character is "#". The line is
        // not trimmed here, so an indented "## " does not end it either, though an indented
        // heading can open one.
        while (end < lines.size() && !lines[end].startsWith(u"## "))
            ++end;
        // A heading with nothing under it gives an empty string, which differs from none.
        return lines.sliced(i + 1, end - i - 1).join(u'\n');
    }
    return std::nullopt;
}

QString QKFFormat::slug(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    bool lastCopied = true;
    // Goes by whole code points, so a character outside the basic plane is classified once and not
    // as two surrogates.
    for (const char32_t scalar : lower.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        // Relies on the order of Qt's category enum: marks and numbers are adjacent, and the
        // letters form a second range.
        const bool keep = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other)
                          || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (keep) {
            out += QString::fromUcs4(&scalar, 1);
            // True while the last character written is not a "-", so a run of dropped characters
            // adds just one. " Q3: Plan!" becomes "-q3-plan-", and the trimming below leaves
            // "q3-plan".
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

// "notes/a" becomes "/notes/a.md", while "/a#b" stays as it is. A path already in this form comes
// back unchanged, so applying it twice does no harm.
QString QKFFormat::linkPath(const QString& target)
{
    QString path = text::trimmedSpacesAndTabs(target);
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    if (!path.endsWith(u".md") && !path.contains(u'#'))
        path += u".md";
    return path;
}

QString QKFFormat::markdownLink(const QString& title, const QString& path)
{
    return u'[' + title + u"](" + linkPath(path) + u')';
}

QStringList QKFFormat::extractLinks(const QString& text)
{
    QStringList links;
    if (!wikiLinkPattern().isValid() || !markdownLinkPattern().isValid())
        return links;
    // Two separate passes give the order: "[A](b) [[c]]" yields "/c.md" before "/b.md".
    for (QRegularExpressionMatchIterator it = wikiLinkPattern().globalMatch(text); it.hasNext();)
        links.append(linkPath(it.next().captured(1)));
    for (QRegularExpressionMatchIterator it = markdownLinkPattern().globalMatch(text); it.hasNext();) {
        const QString target = text::trimmedSpacesAndTabs(it.next().captured(1));
        links.append(target.startsWith(u"http") ? target : linkPath(target));
    }
    return links;
}

QString QKFFormat::resolveWikiLinks(const QString& text)
{
    QString resolved = text;
    if (!wikiLinkPattern().isValid())
        return resolved;
    // Walks the matches of the unchanged input while editing the copy, so replacements do not
    // shift the search.
    for (QRegularExpressionMatchIterator it = wikiLinkPattern().globalMatch(text); it.hasNext();) {
        const QString target = it.next().captured(1);
        // Without a "/" the index is -1, and the slice starts at 0 and takes the whole target.
        // "[[people/ann.md]]" becomes "[ann](/people/ann.md)".
        const QString display = target.sliced(target.lastIndexOf(u'/') + 1).remove(u".md"_qs);
        // Replaces every occurrence of this target at once; a later match of the same target then
        // finds nothing left to change.
        resolved.replace(u"[[" + target + u"]]", u'[' + display + u"](" + linkPath(target) + u')');
    }
    return resolved;
}

QString QKFFormat::formatTimestamp(Date date)
{
    return dates::iso8601SecondsString(date).value_or(QString());
}

std::optional<Date> QKFFormat::parseTimestamp(const QString& text)
{
    return dates::parseIso8601Seconds(text);
}

} // namespace quillmar::knowledge
