/*
 * Reads one line of worker output as a publish acknowledgement. `parse` trims the line, tries the
 * failure prefix, then the success prefix, and splits the success text into commit and branch.
 * Text that fits neither form gives none, so ordinary output is not taken for an answer.
 */
#include "QuillmarCore/Workspaces/WorkspacePublishAck.h"

namespace quillmar::workspaces {
namespace {

constexpr QStringView kFailedPrefix = u"Workspace publish failed:";
constexpr QStringView kPublishedPrefix = u"Workspace: published";
constexpr QStringView kSeparator = u" to ";
constexpr QStringView kNoReason = u"no reason given";

// Spaces of every kind and the horizontal tab; a line break is kept.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool isCommitIdentifier(QStringView text)
{
    // The lower bound admits abbreviated commit names, the upper one full SHA-256 names.
    if (text.size() < 7 || text.size() > 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> WorkspacePublishAck::sha() const
{
    if (const auto* published = std::get_if<Published>(&value))
        return published->sha;
    return std::nullopt;
}

std::optional<QString> WorkspacePublishAck::failureReason() const
{
    if (const auto* failed = std::get_if<Failed>(&value))
        return failed->reason;
    return std::nullopt;
}

std::optional<WorkspacePublishAck> WorkspacePublishAck::parse(QStringView line)
{
    const QStringView text = trimmed(line);
    // Tested first and returned at once, so a reason that contains " to " is never split.
    if (text.startsWith(kFailedPrefix)) {
        const QStringView reason = trimmed(text.mid(kFailedPrefix.size()));
        // The replacement text keeps the promise that a failure's reason is not empty.
        return failed(reason.isEmpty() ? kNoReason.toString() : reason.toString());
    }
    if (!text.startsWith(kPublishedPrefix))
        return std::nullopt;
    const QStringView rest = trimmed(text.mid(kPublishedPrefix.size()));
    // In "abc1234 to main" the separator is at 7, so the commit is the first 7 characters and the
    // branch starts at 11. With the commit missing, "to main" holds no separator and is refused.
    const qsizetype at = rest.indexOf(kSeparator);
    // Exactly two pieces: one separator and no second one after it.
    if (at < 0 || rest.indexOf(kSeparator, at + kSeparator.size()) >= 0)
        return std::nullopt;
    const QStringView commit = trimmed(rest.left(at));
    const QStringView branch = trimmed(rest.mid(at + kSeparator.size()));
    // The hexadecimal test turns away prose such as "everything to main".
    if (!isCommitIdentifier(commit) || branch.isEmpty())
        return std::nullopt;
    return published(commit.toString(), branch.toString());
}

} // namespace quillmar::workspaces
