/*
 * Reads a member's Markdown hand-over into five sections and a preamble, and renders it as a short
 * block for the planner. parse() cuts the text into lines, asks headingField() about each one, and
 * collects the lines between headings into the field that textRef() picks. summary() goes the
 * other way: sections() lists what is filled in, handoffPrintable() replaces control characters,
 * and trimmed() cuts each body to the limit. The section names appear in the instruction, the
 * heading table, headingField() and textRef(), so a new section has to be added in all of them.
 */
#include "QuillmarCore/Tasks/SquadHandoff.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::tasks {
namespace {

// The order of the rows is the order of sections(), and so of the summary. A section without a row
// here would be parsed but not shown.
constexpr std::pair<SquadHandoff::Section, QStringView> kHandoffHeadings[] = {
    {SquadHandoff::Section::done, u"Done"},
    {SquadHandoff::Section::concerns, u"Concerns"},
    {SquadHandoff::Section::deviations, u"Deviations"},
    {SquadHandoff::Section::findings, u"Findings"},
    {SquadHandoff::Section::next, u"Next"},
};

// The lines of a text: CR LF, a lone CR and every other line break end a line.
QList<QStringView> handoffLines(QStringView text)
{
    // The views point into `text`, which has to outlive them. For "a\r\nb" the CR at 1 ends "a",
    // the LF at 2 is skipped, and "b" starts at 3. Empty text gives one empty line.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text::isLineBreak(text[i]))
            continue;
        lines.append(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.sliced(start));
    return lines;
}

// Strips any run of "*" and "_" from both ends without asking that they pair up, so "**Done" and
// "__Done__" both give "Done". Text made only of markers gives an empty string.
QString handoffWithoutEdgeMarkers(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isMarker = [](QChar c) { return c == u'*' || c == u'_'; };
    while (start < end && isMarker(text[start]))
        ++start;
    while (end > start && isMarker(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Every control character as a space, line feeds kept only where `keepLineFeeds` says so: the
// summary goes into the planner's prompt, and what the member wrote must not steer a terminal
// or break the summary's own lines.
QString handoffPrintable(const QString& text, bool keepLineFeeds)
{
    QString out = text;
    for (QChar& c : out) {
        // A line feed is decided by the flag alone, since the control and line break tests would
        // also match it. Each replacement is one for one, so the length stays the same.
        if (c == u'\n' ? !keepLineFeeds : (text::isControl(c) || text::isLineBreak(c)))
            c = u' ';
    }
    return out;
}

} // namespace

const QString& SquadHandoff::instruction()
{
    static const QString text = QStringLiteral("**Before you finish, write `outbox/") + fileName.toString()
                                + QStringLiteral(
                                    "`.** Five headings, all optional, in this order: `## Done`, `## Concerns`, "
                                    "`## Deviations`, `## Findings`, `## Next`. Say what you did, what worries you, "
                                    "anywhere you did something other than what you were asked and why, anything you "
                                    "learned that nobody asked for, and what you think should happen next. Your "
                                    "planner reads this before it decides what happens next; it is the only channel "
                                    "you have back, so a concern you leave out is a concern nobody ever hears.");
    return text;
}

bool SquadHandoff::isEmpty() const
{
    // The preamble counts too: a member that wrote plain text without headings did write a
    // handoff, and summary() then shows that text.
    return done.isEmpty() && concerns.isEmpty() && deviations.isEmpty() && findings.isEmpty() && next.isEmpty()
           && preamble.isEmpty();
}

const QString& SquadHandoff::text(Section section) const
{
    // Shares the switch in textRef() instead of repeating it. The cast does not open the object to
    // change, because the reference is handed out as const.
    return const_cast<SquadHandoff*>(this)->textRef(section);
}

QString& SquadHandoff::textRef(Section section)
{
    switch (section) {
    case Section::done:
        return done;
    case Section::concerns:
        return concerns;
    case Section::deviations:
        return deviations;
    case Section::findings:
        return findings;
    case Section::next:
        return next;
    }
    // Reached only by a value outside the enum.
    return next;
}

SquadHandoff SquadHandoff::parse(const QString& text)
{
    SquadHandoff handoff;
    std::optional<Section> current;
    QStringList buffer;
    // Runs at each heading and once at the end. The buffer is emptied even when the body is blank,
    // so its lines cannot slip into the next section. For "## Done", "A", "## Next", "B", "##
    // Done", "C" the field `done` ends as "A", a blank line, "C".
    const auto flush = [&] {
        const QString body = buffer.join(u'\n').trimmed();
        buffer.clear();
        if (body.isEmpty())
            return;
        QString& target = current ? handoff.textRef(*current) : handoff.preamble;
        if (target.isEmpty())
            target = body;
        else
            target += QStringLiteral("\n\n") + body;
    };

    QStringView content = text;
    // A byte order mark left in place would stick to the first line and keep a heading there from
    // being recognised.
    if (content.startsWith(QChar(0xFEFF)))
        content = content.sliced(1);
    for (const QStringView line : handoffLines(content)) {
        const QString owned = line.toString();
        if (const std::optional<Section> section = headingField(owned)) {
            flush();
            current = section;
        } else {
            buffer.append(owned);
        }
    }
    // The last section has no heading after it to trigger this.
    flush();
    return handoff;
}

SquadHandoff SquadHandoff::parse(QByteArrayView bytes)
{
    // The cut may fall inside a multi-byte character; the lossy decoder turns the broken end into
    // a replacement character instead of failing.
    return parse(text::fromUtf8Lossy(bytes.first(std::min(bytes.size(), maxFileBytes))));
}

std::optional<SquadHandoff::Section> SquadHandoff::headingField(const QString& line)
{
    QString word = text::trimmedSpacesAndTabs(line);
    if (word.isEmpty())
        return std::nullopt;
    qsizetype hashes = 0;
    while (hashes < word.size() && word[hashes] == u'#')
        ++hashes;
    // The decoration comes off from the outside in, with blanks trimmed after each layer: "##
    // **Next steps:**" becomes "**Next steps:**", then "Next steps:", then "Next steps", which
    // matches once lowered. Any number of "#" will do, with or without a space after them.
    word = text::trimmedSpacesAndTabs(word.sliced(hashes));
    word = text::trimmedSpacesAndTabs(handoffWithoutEdgeMarkers(word));
    if (word.endsWith(u':')) {
        word.chop(1);
        word = text::trimmedSpacesAndTabs(word);
    }
    // No heading is longer than "deviations" and "what's next"; a long body line is not lowered.
    if (word.size() > 12)
        return std::nullopt;
    word = text::lowercased(word);
    if (word == u"done")
        return Section::done;
    if (word == u"concerns" || word == u"concern")
        return Section::concerns;
    if (word == u"deviations" || word == u"deviation")
        return Section::deviations;
    if (word == u"findings" || word == u"finding")
        return Section::findings;
    if (word == u"next" || word == u"next steps" || word == u"what's next")
        return Section::next;
    return std::nullopt;
}

QList<std::pair<QString, QString>> SquadHandoff::sections() const
{
    QList<std::pair<QString, QString>> out;
    for (const auto& [section, heading] : kHandoffHeadings) {
        if (!text(section).isEmpty())
            out.append({heading.toString(), text(section)});
    }
    return out;
}

QString SquadHandoff::summary(const QString& memberName, qint64 ordinal, const SquadHandoff& handoff,
                              const QStringList& deliveredFiles, qsizetype limit)
{
    // A line feed in the name becomes a space as well, so a name cannot add lines of its own to
    // the block.
    QString title = QStringLiteral("### ") + handoffPrintable(memberName, false);
    if (ordinal >= 2)
        title += u'#' + QString::number(ordinal);
    QStringList lines{title};

    if (deliveredFiles.isEmpty()) {
        lines.append(QStringLiteral("Delivered: nothing."));
    } else {
        QStringList listed;
        for (const QString& file : deliveredFiles.first(std::min(deliveredFiles.size(), listedDeliveries)))
            listed.append(handoffPrintable(file, false));
        QString delivered = QStringLiteral("Delivered: ") + listed.join(QStringLiteral(", "));
        // With 10 files the line names 8 and ends in " and 2 more".
        if (deliveredFiles.size() > listedDeliveries)
            delivered += QStringLiteral(" and ") + QString::number(deliveredFiles.size() - listedDeliveries)
                         + QStringLiteral(" more");
        lines.append(delivered);
    }

    const QList<std::pair<QString, QString>> sections = handoff.sections();
    if (handoff.isEmpty()) {
        lines.append(QStringLiteral("Wrote no handoff."));
    } else if (sections.isEmpty()) {
        lines.append(trimmed(handoffPrintable(handoff.preamble, true), limit));
    } else {
        for (const auto& [heading, body] : sections)
            lines.append(QStringLiteral("**") + heading + QStringLiteral(":** ")
                         + trimmed(handoffPrintable(body, true), limit));
    }
    return lines.join(u'\n');
}

QString SquadHandoff::trimmed(const QString& text, qsizetype limit)
{
    const QString whole = text.trimmed();
    // A negative limit counts as 0, which leaves just the " (trimmed)" mark for text that is not
    // empty.
    const qsizetype cutAt = std::max<qsizetype>(limit, 0);
    if (text::characterCount(whole) <= cutAt)
        return whole;
    QString cut = text::prefixCharacters(whole, cutAt);
    // The cut goes back to a space even when it fell right after a whole word: "alpha beta gamma"
    // with a limit of 10 is first "alpha beta", then "alpha (trimmed)". A single long word has no
    // space and is cut at the limit itself.
    if (const qsizetype space = cut.lastIndexOf(u' '); space >= 0)
        cut.truncate(space);
    return cut.trimmed() + QStringLiteral(" (trimmed)");
}

} // namespace quillmar::tasks
