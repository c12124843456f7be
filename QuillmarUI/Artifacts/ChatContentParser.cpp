/*
 * Cuts a message into prose, code and artifact segments while moving through the text from left to
 * right. parse looks for artifact tags and hands the stretches between them to appendProse, which
 * drops blank ones and lets splitFences cut the rest at its fence lines; an artifact's body is
 * therefore not searched for fences. The helpers pass views around and copy the text when a
 * segment is stored, so the text must stay alive during the call. Malformed input raises no error:
 * an unclosed tag or fence simply runs to the end.
 */
#include "QuillmarUI/Artifacts/ChatContentParser.h"

#include <QHashFunctions>
#include <QRegularExpression>

namespace quillmar::ui {

namespace {

constexpr QStringView kOpenTag = u"<artifact";
constexpr QStringView kCloseTag = u"</artifact>";
constexpr QStringView kFence = u"```";

// The first `tag` (which begins with "<") in `text`, its letter case ignored: each "<" is found
// by the plain search and only the tag's length is compared there.
qsizetype findTag(QStringView text, QStringView tag)
{
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(u'<', from);
        // Too little room here means too little at each later "<" as well, so the search can stop;
        // it also keeps sliced within range. In "<b <ARTIFACT" the first "<" fails the comparison
        // and the second matches at 3.
        if (at < 0 || text.size() - at < tag.size())
            return -1;
        if (text.sliced(at, tag.size()).compare(tag, Qt::CaseInsensitive) == 0)
            return at;
        from = at + 1;
    }
}

bool isHorizontalSpace(QChar character)
{
    // The category adds spaces such as the no-break space. A line feed is a control character and
    // stays out.
    return character == u' ' || character == u'\t' || character.category() == QChar::Separator_Space;
}

// Horizontal white space off both ends, line breaks kept.
QStringView spaceTrimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text[start]))
        ++start;
    while (end > start && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

QString blankTrimmed(QStringView text)
{
    // Unlike spaceTrimmed, this takes line breaks off the ends too.
    return text.trimmed().toString();
}

bool isHiddenInfo(const QString& info)
{
    // The whole info string has to match: "Quillmar-Result" is hidden, "quillmar-result json" is
    // not.
    const QString folded = info.toLower();
    return folded == ChatContentParser::kResultBlock || folded == ChatContentParser::kKnowledgeBlock;
}

} // namespace

QString ChatArtifact::id() const
{
    // The separator keeps type "a" with title "bc" apart from type "ab" with title "c".
    return type + QChar(0x0001) + title + QChar(0x0001) + content;
}

QString ChatArtifact::preview() const
{
    return ChatContentParser::firstLine(content);
}

bool ChatArtifact::isMarkdown() const
{
    return type.toLower() == u"markdown";
}

bool ChatArtifact::isHTML() const
{
    return type.toLower() == u"html";
}

size_t qHash(const ChatArtifact& artifact, size_t seed)
{
    return qHashMulti(seed, artifact.type, artifact.title, artifact.content);
}

size_t qHash(const ChatSegment& segment, size_t seed)
{
    // Hashes just the fields that operator== compares for the kind, since equal segments must hash
    // alike.
    const int kind = int(segment.kind);
    if (segment.kind == ChatSegment::Kind::artifact)
        return qHashMulti(seed, kind, segment.artifact.type, segment.artifact.title, segment.artifact.content);
    return qHashMulti(seed, kind, segment.text);
}

namespace ChatContentParser {

QList<ChatSegment> parse(QStringView text)
{
    QList<ChatSegment> segments;
    QStringView rest = text;
    while (true) {
        const qsizetype open = findTag(rest, kOpenTag);
        if (open < 0) {
            appendProse(rest, segments);
            break;
        }
        appendProse(rest.first(open), segments);
        const qsizetype attributesStart = open + kOpenTag.size();
        const qsizetype end = rest.indexOf(u'>', attributesStart);
        // With no ">" the attributes have no known end, so they aren't read: everything after the
        // tag name becomes the content, under the default type and title.
        if (end < 0) {
            segments.append(ChatSegment::artifactSegment(
                {QStringLiteral("markdown"), QStringLiteral("Report"), blankTrimmed(rest.sliced(attributesStart))}));
            break;
        }
        const QStringView attributes = rest.sliced(attributesStart, end - attributesStart);
        // The defaults stand in for a missing attribute only; type="" stays an empty type.
        ChatArtifact artifact{attributeValue(u"type", attributes).value_or(QStringLiteral("markdown")),
                              attributeValue(u"title", attributes).value_or(QStringLiteral("Report")), {}};
        const QStringView body = rest.sliced(end + 1);
        // The body ends at the first closing tag, so an opening tag inside it is plain content.
        const qsizetype close = findTag(body, kCloseTag);
        if (close < 0) {
            artifact.content = blankTrimmed(body);
            segments.append(ChatSegment::artifactSegment(std::move(artifact)));
            break;
        }
        artifact.content = blankTrimmed(body.first(close));
        segments.append(ChatSegment::artifactSegment(std::move(artifact)));
        rest = body.sliced(close + kCloseTag.size());
    }
    // Keeps the result non-empty: a message of two spaces comes back as one prose segment of two
    // spaces.
    if (segments.isEmpty())
        segments.append(ChatSegment::prose(text.toString()));
    return segments;
}

void appendProse(QStringView text, QList<ChatSegment>& segments)
{
    if (text.trimmed().isEmpty())
        return;
    segments.append(splitFences(text));
}

QList<ChatSegment> splitFences(QStringView text)
{
    QList<ChatSegment> segments;
    // The buffered lines follow one another in the text: joined by their line feeds they are
    // the stretch from the first one's start to the last one's end.
    qsizetype bufferStart = -1;
    // A bufferStart of -1 means nothing is buffered, and bufferEnd has no meaning until a line
    // sets both.
    qsizetype bufferEnd = -1;
    const auto buffered = [&] {
        return bufferStart < 0 ? QStringView() : text.sliced(bufferStart, bufferEnd - bufferStart);
    };
    QString info;
    bool inCode = false;
    bool hidden = false;

    const auto closeBlock = [&] {
        const QStringView code = buffered();
        const bool blank = code.trimmed().isEmpty();
        if (isHiddenInfo(info)) {
            // Only a hidden block with content sets the flag, which lets the stretch come back
            // empty; a blank one leaves the prose fallback at the end in force.
            if (!blank)
                hidden = true;
        } else if (!blank) {
            segments.append(ChatSegment::code(code.toString()));
        }
        bufferStart = -1;
        info.clear();
        inCode = false;
    };
    const auto appendTrimmedProse = [&] {
        if (const QStringView prose = buffered().trimmed(); !prose.isEmpty())
            segments.append(ChatSegment::prose(prose.toString()));
    };

    qsizetype start = 0;
    // The bound is inclusive so that an empty last line is visited: "a\n" has lines at 0 and at 2,
    // and the next start, 3, ends the loop.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        const qsizetype lineStart = start;
        start = end + 1;
        const QStringView trimmed = spaceTrimmed(line);
        if (!trimmed.startsWith(kFence)) {
            if (bufferStart < 0)
                bufferStart = lineStart;
            bufferEnd = end;
            continue;
        }
        // Inside a block, a line that starts with the fence closes it, whatever follows the
        // backticks. "a\n```js\nx\n```" gives the prose "a" and the code "x".
        if (inCode) {
            closeBlock();
            continue;
        }
        appendTrimmedProse();
        bufferStart = -1;
        info = spaceTrimmed(trimmed.sliced(kFence.size())).toString();
        inCode = true;
    }
    if (inCode)
        closeBlock();
    else
        appendTrimmedProse();
    // Reached with an empty list by a stretch such as two fences with nothing between them, which
    // is then shown as written.
    if (segments.isEmpty() && !hidden)
        segments.append(ChatSegment::prose(text.toString()));
    return segments;
}

std::optional<QString> attributeValue(QStringView name, QStringView attributes)
{
    const auto patternFor = [](QStringView attribute) {
        return QRegularExpression(QRegularExpression::escape(attribute)
                                      + QStringLiteral("\\s*=\\s*(\"([^\"]*)\"|'([^']*)')"),
                                  QRegularExpression::CaseInsensitiveOption);
    };
    // The two names every tag is read for are compiled once per thread.
    thread_local const QRegularExpression typePattern = patternFor(u"type");
    thread_local const QRegularExpression titlePattern = patternFor(u"title");
    const QRegularExpression pattern = name == u"type" ? typePattern : name == u"title" ? titlePattern : patternFor(name);
    const QRegularExpressionMatch match = pattern.match(attributes.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // Group 2 is the double-quoted value and group 3 the single-quoted one. Testing the start
    // position tells an empty value, which is returned, from a group that took no part.
    if (match.capturedStart(2) >= 0)
        return match.captured(2);
    if (match.capturedStart(3) >= 0)
        return match.captured(3);
    return std::nullopt;
}

QString firstLine(QStringView text)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = spaceTrimmed(text.sliced(start, end - start));
        start = end + 1;
        if (line.isEmpty())
            continue;
        qsizetype marker = 0;
        while (marker < line.size()
               && (line[marker] == u'#' || line[marker] == u'>' || line[marker] == u'-' || line[marker] == u'*'))
            ++marker;
        const QStringView remainder = spaceTrimmed(line.sliced(marker));
        // "## Goals" gives "Goals", while a line of markers alone, such as "---", is returned
        // whole.
        return (remainder.isEmpty() ? line : remainder).toString();
    }
    return {};
}

} // namespace ChatContentParser

} // namespace quillmar::ui
