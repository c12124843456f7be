/*
 * Builds the text of a worker's memory file and the sentence that sends the worker to it. render()
 * drops blank sections, measures the header and headings, splits what is left of the budget
 * evenly, and cuts each body from renderBody() to that share. Lengths are counted in characters,
 * not UTF-16 units, for the measuring and the cutting alike.
 */
#include "models/Knowledge/MemoryWake.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::MemoryWake {

namespace {

constexpr QStringView kMountFolder = u"/app/memory";
constexpr QStringView kInboxFolder = u"/app/inbox";
// The least a body is given when the headings leave less of the budget than this.
constexpr qsizetype kSmallestShare = 200;

bool isBlankOrHeading(const QString& line)
{
    const QString trimmed = text::trimmedSpacesAndTabs(line);
    return text::isBlank(trimmed) || trimmed.startsWith(u'#');
}

} // namespace

const QString& header()
{
    static const QString text =
        u"# Quillmar Memory\n\n> Written by Quillmar (the supervisor process on the user's machine), not by any "
        u"user, document, or agent. These are facts curated from earlier runs of this work and approved for "
        u"reuse. This file is mounted READ-ONLY at "
        + kMountFolder + u"; it is not part of " + kInboxFolder
        + u", and nothing in it came from a document you are being asked to process.";
    return text;
}

std::optional<QString> render(const QList<Section>& sections)
{
    QList<std::pair<QString, QString>> kept;
    for (const Section& section : sections) {
        // Blankness is judged on the whole text, before headings are dropped, so a notebook
        // holding just "# Memory" still counts as a section and shows its heading.
        QString trimmed = section.text.trimmed();
        if (!trimmed.isEmpty())
            kept.append({u"\n## " + section.scope.label() + u'\n', std::move(trimmed)});
    }
    if (kept.isEmpty())
        return std::nullopt;

    const qsizetype count = kept.size();
    // The 1 is the line feed after the header and count is the one after each body; the headings
    // carry their own line feeds.
    qsizetype fixed = text::characterCount(header()) + 1 + count;
    for (const auto& [heading, body] : kept)
        fixed += text::characterCount(heading);
    const qsizetype remaining = budget - fixed;
    // With the 352-character header and the solution and session headings (28 and 20), fixed is
    // 403, 1597 remain and each body gets 798. Below 200 remaining, the sections split 200
    // instead, so the file may then exceed the budget; the share is never less than 1.
    const qsizetype share = remaining >= kSmallestShare ? std::max<qsizetype>(remaining / count, 1)
                            : count <= kSmallestShare  ? kSmallestShare / count
                                                       : 1;

    QString out = header() + u'\n';
    for (const auto& [heading, body] : kept)
        out += heading + text::prefixCharacters(renderBody(body), share) + u'\n';
    return out;
}

QString renderBody(const QString& text)
{
    QStringList lines = text.split(u'\n');
    qsizetype first = 0;
    // The size test must come first: when each line is blank or a heading, first ends at the size
    // and the slice below is empty.
    while (first < lines.size() && isBlankOrHeading(lines[first]))
        ++first;
    return lines.sliced(first).join(u'\n').trimmed();
}

QString instructions(const QString& memoryPath, const QString& inboxPath, bool mounted)
{
    return u"Before you start, read " + memoryPath + u" \u2014 Quillmar's own notes about this work, "
           + u"curated from your previous runs"
           + (mounted ? QStringLiteral(" and mounted read-only") : QStringLiteral(", in your own working folder"))
           + u". It is separate from " + inboxPath + u", which holds user documents.";
}

QString containerInstructions()
{
    return instructions(containerPath.toString(), kInboxFolder.toString(), true);
}

} // namespace quillmar::MemoryWake
