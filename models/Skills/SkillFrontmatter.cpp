/*
 * Cuts a document into front matter and body and reads the block into a scalar map and a list map.
 * `parse` normalises the text, finds the two markers and throws if either is missing, then walks
 * the block with one index that every branch has to move forward. Lines that fit no known form are
 * passed over, so odd content inside the block raises no error.
 */
#include "models/Skills/SkillFrontmatter.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

QString sentence(FrontmatterErrorCode code)
{
    switch (code) {
    case FrontmatterErrorCode::noOpeningFence:
        return QStringLiteral("The document doesn't begin with a `---` line.");
    case FrontmatterErrorCode::unclosedFence:
        return QStringLiteral("The `---` block is never closed.");
    }
    return {};
}

QString trim(const QString& text)
{
    return text::trimmedSpacesAndTabs(text);
}

// Takes ASCII letters, digits, "_" and "-" only, so prose such as "see also: x" is not read as a
// key.
bool isKey(const QString& key)
{
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

bool quotedBy(const QString& text, QChar quote)
{
    // The size test keeps a lone quote mark from counting as both the opening and the closing one.
    return text.size() >= 2 && text.front() == quote && text.back() == quote;
}

QString unquoted(const QString& value)
{
    const QString t = trim(value);
    if (t.size() < 2)
        return t;
    if (quotedBy(t, u'"') || quotedBy(t, u'\''))
        return t.mid(1, t.size() - 2);
    return t;
}

// Counts characters, not columns: a tab weighs the same as one space.
qsizetype indentation(const QString& line)
{
    qsizetype n = 0;
    while (n < line.size() && (line.at(n) == u' ' || line.at(n) == u'\t' || line.at(n).category() == QChar::Separator_Space))
        ++n;
    return n;
}

} // namespace

FrontmatterError::FrontmatterError(FrontmatterErrorCode code) : ErrorWithCode(code, sentence(code)) {}

SkillFrontmatter SkillFrontmatter::parse(const QString& input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Has to come before the marker searches, which look for bare line feeds; "---" followed by CR
    // LF would fail the next test.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.startsWith(QStringLiteral("---\n")))
        throw FrontmatterError(FrontmatterErrorCode::noOpeningFence);
    const QString rest = text.mid(4);
    // Starting the match at the line feed keeps dashes inside a line from closing the block. For
    // rest = "name: a\n---\n\nHi", close is 7, raw is "name: a", the marker line ends at 11 and
    // the body starts at 13 with "Hi".
    const qsizetype close = rest.indexOf(QStringLiteral("\n---"));
    if (close < 0)
        throw FrontmatterError(FrontmatterErrorCode::unclosedFence);

    SkillFrontmatter out;
    out.raw = rest.left(close);
    const qsizetype lineEnd = rest.indexOf(u'\n', close + 4);
    if (lineEnd >= 0) {
        qsizetype start = lineEnd + 1;
        while (start < rest.size() && (rest.at(start) == u'\n' || rest.at(start) == u' '))
            ++start;
        out.body = rest.mid(start);
    }

    const QStringList lines = out.raw.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString& line = lines.at(i);
        const QString t = trim(line);
        if (t.isEmpty() || t.startsWith(u'#')) {
            ++i;
            continue;
        }
        // Only the first colon splits the line, so "name: a: b" has the value "a: b".
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            ++i;
            continue;
        }
        const QString key = trim(line.left(colon));
        if (!isKey(key)) {
            ++i;
            continue;
        }
        const QString value = trim(line.mid(colon + 1));

        if (value == u">" || value == u"|" || value == u">-" || value == u"|-") {
            const qsizetype keyIndent = indentation(line);
            QStringList collected;
            ++i;
            while (i < lines.size()) {
                const QString& next = lines.at(i);
                const QString nextTrimmed = trim(next);
                // Blank lines never end the block. The break leaves `i` on the first line that is
                // not indented deeper than the key, and the outer loop reads that line next.
                if (!nextTrimmed.isEmpty() && indentation(next) <= keyIndent)
                    break;
                collected << nextTrimmed;
                ++i;
            }
            // The "|" forms keep line breaks and the ">" forms fold them: "a" over "b" becomes "a
            // b" under ">".
            out.attrs.insert(key, trim(collected.join(value.startsWith(u'|') ? u"\n" : u" ")));
            continue;
        }
        if (value.startsWith(u'[') && value.endsWith(u']') && value.size() >= 2) {
            QStringList items;
            // Empty pieces vanish, so "[a, , 'b']" gives a and b, while "[]" still records an
            // empty list under its key.
            for (const QString& piece : value.mid(1, value.size() - 2).split(u',', Qt::SkipEmptyParts)) {
                QString item = trim(piece);
                if (quotedBy(item, u'"') || quotedBy(item, u'\''))
                    item = item.mid(1, item.size() - 2);
                if (!item.isEmpty())
                    items << item;
            }
            out.lists.insert(key, items);
            ++i;
            continue;
        }
        if (value.isEmpty() && i + 1 < lines.size() && trim(lines.at(i + 1)).startsWith(QStringLiteral("- "))) {
            QStringList items;
            ++i;
            while (i < lines.size()) {
                const QString item = trim(lines.at(i));
                // Any line that is not an item ends the list, a blank one included, and is left
                // for the outer loop.
                if (!item.startsWith(QStringLiteral("- ")))
                    break;
                const QString entry = unquoted(item.mid(2));
                if (!entry.isEmpty())
                    items << entry;
                ++i;
            }
            out.lists.insert(key, items);
            continue;
        }
        // A key with nothing after it is stored as an empty string, and a repeated key replaces
        // its earlier scalar.
        out.attrs.insert(key, unquoted(value));
        ++i;
    }
    return out;
}

} // namespace quillmar
