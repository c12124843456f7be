/*
 * Turns the bytes or text of a template file into a QuillmarTemplate, or throws the first problem
 * met. parseData checks size and encoding and then hands the decoded text to parse, which takes
 * the name, summary and connectors from the front matter and the steps from the body. steps walks
 * the body line by line and lets listItemText decide what counts as an item. looksLikeTemplate is
 * a cheaper test on the opening line alone and does not promise that parsing will succeed.
 */
#include "QuillmarCore/AutomationKit/QuillmarTemplateFormat.h"

#include "models/Coding/Text.h"
#include "models/Skills/SkillFrontmatter.h"

#include <QSet>
#include <QStringDecoder>

namespace quillmar::automationkit {

namespace {

using Code = QuillmarTemplateErrorCode;

// The text of valid UTF-8, a leading byte-order mark kept; none for anything else.
std::optional<QString> decodedUtf8(const QByteArray& data)
{
    // Stateless makes a sequence cut off at the end of the data an error instead of keeping it for
    // a later call, and ConvertInitialBom keeps a byte-order mark in the text instead of dropping
    // it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    // The error state is known only once the decoding has run, which the assignment to a QString
    // forces.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString normalisedLines(QString text)
{
    // Just one mark is removed, and only at the very start. A carriage return without a line feed
    // after it stays in the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Trimmed and lower-cased, empty ones dropped, a repeat kept only at its first place.
QStringList connectorIDs(const QStringList& listed)
{
    QStringList ids;
    QSet<QString> seen;
    for (const QString& entry : listed) {
        const QString id = text::lowercased(text::trimmedSpacesAndTabs(entry));
        if (id.isEmpty())
            continue;
        // Repeats are found by canonical key while the list keeps the lower-cased id, so of two
        // spellings that share a key the first one is the one listed.
        if (const QString key = text::canonicalKey(id); !seen.contains(key)) {
            seen.insert(key);
            ids << id;
        }
    }
    return ids;
}

} // namespace

QuillmarTemplateFileError::QuillmarTemplateFileError(QuillmarTemplateFileErrorCode code)
    : ErrorWithCode(code, sentence(code))
{
}

QString QuillmarTemplateFileError::sentence(QuillmarTemplateFileErrorCode code)
{
    switch (code) {
    case QuillmarTemplateFileErrorCode::tooLarge:
        return QStringLiteral("This file is larger than 1 MiB, too large for a template. Nothing was imported.");
    case QuillmarTemplateFileErrorCode::notUTF8:
        return QStringLiteral("This file isn't UTF-8 text, so it can't be read as a template. Nothing was imported.");
    }
    return {};
}

namespace QuillmarTemplateFormat {

bool looksLikeTemplate(const QByteArray& data)
{
    // An oversized file is judged on its raw bytes without decoding, so the mark and both line
    // endings are matched by hand here. A file of exactly kMaxBytes still takes the full path
    // below.
    if (data.size() > kMaxBytes) {
        QByteArrayView head(data);
        if (head.startsWith("\xEF\xBB\xBF"))
            head = head.sliced(3);
        return head.startsWith("---\n") || head.startsWith("---\r\n");
    }
    const std::optional<QString> text = decodedUtf8(data);
    return text && normalisedLines(*text).startsWith(QStringLiteral("---\n"));
}

QuillmarTemplate parseData(const QByteArray& data)
{
    // Size is checked before decoding, so a file that is both too large and not UTF-8 is reported
    // as too large.
    if (data.size() > kMaxBytes)
        throw QuillmarTemplateFileError(QuillmarTemplateFileErrorCode::tooLarge);
    const std::optional<QString> text = decodedUtf8(data);
    if (!text)
        throw QuillmarTemplateFileError(QuillmarTemplateFileErrorCode::notUTF8);
    return parse(*text);
}

QuillmarTemplate parse(const QString& text)
{
    SkillFrontmatter frontmatter;
    try {
        frontmatter = SkillFrontmatter::parse(text);
    } catch (const FrontmatterError& error) {
        // Only a missing opening fence means the file is no template at all; every other
        // front-matter error is reported as a malformed block.
        throw QuillmarTemplateError::plain(error.code() == FrontmatterErrorCode::noOpeningFence
                                               ? Code::notATemplate
                                               : Code::malformedFrontmatter);
    }

    QuillmarTemplate out;
    out.name = text::trimmedSpacesAndTabs(frontmatter.attrs.value(QStringLiteral("name")));
    // A missing key reads as an empty string, so an absent name and a blank one end in the same
    // error.
    if (out.name.isEmpty())
        throw QuillmarTemplateError::plain(Code::missingName);
    if (const QString summary = text::trimmedSpacesAndTabs(frontmatter.attrs.value(QStringLiteral("description")));
        !summary.isEmpty())
        out.summary = summary;
    // The "connectors" entries come before the "connector" ones, and this order decides which
    // place a connector named in both lists keeps.
    out.connectorIDs = connectorIDs(frontmatter.lists.value(QStringLiteral("connectors"))
                                    + frontmatter.lists.value(QStringLiteral("connector")));
    out.steps = steps(frontmatter.body);
    if (out.steps.isEmpty())
        throw QuillmarTemplateError::plain(Code::noSteps);
    // Exactly kMaxSteps steps are accepted; the error carries the number found.
    if (out.steps.size() > QuillmarTemplate::kMaxSteps)
        throw QuillmarTemplateError::tooManySteps(out.steps.size());
    out.markdown = text;
    return out;
}

QStringList steps(const QString& body)
{
    QStringList found;
    bool inSteps = false;
    for (const QString& line : normalisedLines(body).split(u'\n')) {
        const QString trimmed = text::trimmedSpacesAndTabs(line);
        if (trimmed.startsWith(u'#')) {
            qsizetype hashes = 0;
            while (hashes < trimmed.size() && trimmed.at(hashes) == u'#')
                ++hashes;
            // For "### Steps" three hashes are counted and "Steps" is compared without regard to
            // case. Any other heading, whatever its level, ends the section, and a later "Steps"
            // heading opens it again, adding to the same list.
            inSteps = text::lowercased(text::trimmedSpacesAndTabs(trimmed.mid(hashes))) == u"steps";
            continue;
        }
        if (!inSteps)
            continue;
        // Lines in the section that are not items are skipped, not joined to the item above. Since
        // the line is already trimmed, an indented item becomes a step of its own.
        if (std::optional<QString> item = listItemText(trimmed))
            found << *item;
    }
    return found;
}

std::optional<QString> listItemText(const QString& line)
{
    std::optional<QString> candidate;
    // The marker includes its space, so "-x" is not an item, and neither is a bare "-" left over
    // after trimming.
    for (const QStringView marker : {u"- ", u"* ", u"+ "}) {
        if (line.startsWith(marker)) {
            candidate = line.mid(2);
            break;
        }
    }
    if (!candidate) {
        qsizetype end = 0;
        while (end < line.size()) {
            char32_t codePoint = line.at(end).unicode();
            qsizetype width = 1;
            // A surrogate pair is joined and tested as one code point, so end never stops in the
            // middle of a pair.
            if (line.at(end).isHighSurrogate() && end + 1 < line.size() && line.at(end + 1).isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(line.at(end), line.at(end + 1));
                width = 2;
            }
            if (!text::isNumber(codePoint))
                break;
            end += width;
        }
        const QStringView after = QStringView(line).sliced(end);
        // "12. Send" gives end 2 and the rest ". Send", so the item is "Send". "12.5 kg" is no
        // item because no space follows the dot, and end > 0 keeps out a line that starts with ".
        // ".
        if (end > 0 && (after.startsWith(u". ") || after.startsWith(u") ")))
            candidate = after.sliced(2).toString();
    }
    if (!candidate)
        return std::nullopt;
    const QString item = text::trimmedSpacesAndTabs(*candidate);
    if (item.isEmpty())
        return std::nullopt;
    return item;
}

} // namespace QuillmarTemplateFormat

} // namespace quillmar::automationkit
