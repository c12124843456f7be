#include "models/Workers/Handoff/HandoffFunding.h"

#include "models/Coding/Text.h"

namespace quillmar::HandoffFunding {

namespace {
constexpr QStringView kFundingSeparator = u" \u2014 ";
} // namespace

QString request(const QString& agent, const QString& reason)
{
    return prefix + u": " + agent + kFundingSeparator + reason;
}

std::optional<Note> parse(const QString& text)
{
    const QString lead = prefix + u": ";
    // Only the start is trimmed before the separator is looked for: trimming the end first
    // would eat the separator's last space when the reason is empty, and the note of
    // request(agent, "") would read back as the agent "agent —".
    qsizetype start = 0;
    while (start < text.size() && (text.at(start) == u'\t' || text.at(start).category() == QChar::Separator_Space))
        ++start;
    const QString note = text.mid(start);
    if (!note.startsWith(lead))
        return std::nullopt;
    const QStringView rest = QStringView(note).mid(lead.size());
    Note out;
    if (const qsizetype at = rest.indexOf(kFundingSeparator); at >= 0) {
        out.agent = text::trimmedSpacesAndTabs(rest.left(at).toString());
        out.reason = text::trimmedSpacesAndTabs(rest.mid(at + kFundingSeparator.size()).toString());
    } else {
        out.agent = text::trimmedSpacesAndTabs(rest.toString());
    }
    if (out.agent.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace quillmar::HandoffFunding
