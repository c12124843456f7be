#include "models/Sessions/HandoffAck.h"

namespace quillmar {
namespace {

constexpr QStringView kRefusedPrefix = u"Handoff refused: ";
constexpr QStringView kRevertedPrefix = u"Handoff reverted: back on ";
constexpr QStringView kSwitchedPrefix = u"Handoff: now running ";

// Spaces of every kind and the horizontal tab; a line break is not blank here.
bool isHandoffBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView handoffTrimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHandoffBlank(text[begin]))
        ++begin;
    while (end > begin && isHandoffBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// What follows `prefix` in the trimmed line. Every prefix ends in a space, which the trim takes
// from a line that holds the prefix alone ("Handoff refused:"): that line has an empty rest.
std::optional<QStringView> handoffRest(QStringView text, QStringView prefix)
{
    if (text.startsWith(prefix))
        return text.mid(prefix.size());
    if (text == prefix.chopped(1))
        return QStringView();
    return std::nullopt;
}

// The split of a line's rest, with the spaces the prefix and the trim took from a separator at
// either end given back: "now running  — x" names no runtime, and "now running Pi —" no
// detail, rather than a runtime "— x" or "Pi —".
HandoffAck::RuntimeDetail splitPadded(QStringView rest)
{
    return HandoffAck::splitRuntimeDetail(QString(u' ' + rest.toString() + u' '));
}

} // namespace

std::optional<QString> HandoffAck::runtime() const
{
    if (const auto* switched = std::get_if<Switched>(&value))
        return switched->runtime;
    if (const auto* reverted = std::get_if<Reverted>(&value))
        return reverted->runtime;
    return std::nullopt;
}

std::optional<QString> HandoffAck::reason() const
{
    if (const auto* refused = std::get_if<Refused>(&value))
        return refused->reason;
    if (const auto* reverted = std::get_if<Reverted>(&value))
        return reverted->why;
    return std::nullopt;
}

HandoffAck::RuntimeDetail HandoffAck::splitRuntimeDetail(QStringView text)
{
    const qsizetype at = text.indexOf(kSeparator);
    if (at < 0)
        return {handoffTrimmed(text).toString(), std::nullopt};
    const QStringView detail = handoffTrimmed(text.mid(at + kSeparator.size()));
    return {handoffTrimmed(text.left(at)).toString(),
            detail.isEmpty() ? std::nullopt : std::optional<QString>(detail.toString())};
}

std::optional<HandoffAck> HandoffAck::parse(QStringView line)
{
    // One acknowledgement is one line: a text holding a line break states none, and no
    // runtime name or reason ever carries one into the registry.
    for (const QChar c : line) {
        if (c.isSpace() && !isHandoffBlank(c))
            return std::nullopt;
    }
    const QStringView text = handoffTrimmed(line);
    if (const std::optional<QStringView> rest = handoffRest(text, kRefusedPrefix))
        return refused(handoffTrimmed(*rest).toString());
    if (const std::optional<QStringView> rest = handoffRest(text, kRevertedPrefix)) {
        RuntimeDetail split = splitPadded(*rest);
        if (split.runtime.isEmpty())
            return std::nullopt;
        return reverted(std::move(split.runtime), split.detail.value_or(QString()));
    }
    if (const std::optional<QStringView> rest = handoffRest(text, kSwitchedPrefix)) {
        RuntimeDetail split = splitPadded(*rest);
        if (split.runtime.isEmpty())
            return std::nullopt;
        return switched(std::move(split.runtime), std::move(split.detail));
    }
    return std::nullopt;
}

} // namespace quillmar
