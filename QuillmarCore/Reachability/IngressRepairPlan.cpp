/*
 * Decides which rules a repair gives up, and words the label and the message that go with it.
 * marker() builds the text kept as a rule's note and stale() compares notes with such a label, so
 * a change to its format leaves earlier rules unmatched. Addresses pass through withoutControls()
 * before they enter the announcement.
 */
#include "QuillmarCore/Reachability/IngressRepairPlan.h"

#include "QuillmarCore/Reachability/IPv4CIDR.h"
#include "QuillmarCore/Reachability/RemoteReachability.h"

namespace quillmar::reachability {

namespace {

constexpr qsizetype kMarkerNameCharacters = 64;

[[nodiscard]] bool markerCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
        || c == u'-' || c == u'_';
}

} // namespace

QString withoutControls(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        // Other_Control covers newline, tab and escape; U+2028 and U+2029 have categories of their
        // own and need the two extra tests.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        kept.append(c);
    }
    return kept;
}

QString SSHIngressRule::displayForm() const
{
    return cidr.endsWith(u"/32") ? cidr.chopped(3) : cidr;
}

QString IngressRepairPlan::marker(QStringView machine)
{
    QString kept;
    for (const QChar c : machine) {
        if (kept.size() == kMarkerNameCharacters)
            break;
        // Dropped characters don't count toward the 64: "my mac!" gives "Quillmar Companion
        // (mymac)".
        if (markerCharacter(c))
            kept.append(c);
    }
    if (kept.isEmpty())
        return markerPrefix.toString();
    return markerPrefix + u" (" + kept + u')';
}

// A /24 is never returned, whatever its note. Two singles carrying `label` both come back; a lone
// single noted "office" does too, but of two such neither does, as nothing tells which one was
// this computer's.
QList<SSHIngressRule> IngressRepairPlan::stale(const QList<SSHIngressRule>& rules, QStringView allow,
                                               QStringView label)
{
    QList<SSHIngressRule> singles;
    for (const SSHIngressRule& rule : rules) {
        if (rule.cidr != allow && IPv4CIDR::isSingleAddress(rule.cidr))
            singles.append(rule);
    }
    if (!label.isEmpty()) {
        QList<SSHIngressRule> labelled;
        for (const SSHIngressRule& rule : std::as_const(singles)) {
            if (rule.note == label)
                labelled.append(rule);
        }
        if (!labelled.isEmpty())
            return labelled;
    }
    // A lone unlabelled single is taken to be this computer's previous address; a rule
    // labelled for another computer never is.
    if (singles.size() == 1 && !singles.front().note.startsWith(markerPrefix))
        return singles;
    return {};
}

QString IngressRepairPlan::announcement(QStringView newAddress) const
{
    QString text = u"Updated your firewall rule: port 22 now allows " + withoutControls(newAddress);
    QStringList removed;
    for (const SSHIngressRule& rule : revoke)
        removed.append(withoutControls(rule.displayForm()));
    if (const std::optional<QString> list = RemoteReachability::spokenList(removed))
        text += u", removed " + *list;
    return text + u'.';
}

} // namespace quillmar::reachability
