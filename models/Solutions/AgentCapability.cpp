/*
 * Turns capabilities into labels: the enumeration overload has fixed texts, and the string
 * overload first looks for a standard raw value and otherwise builds a label from the words.
 */
#include "models/Solutions/AgentCapability.h"

#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar {

QString displayName(AgentCapability capability)
{
    // There is no default branch, so compilers can warn when a new enumerator lacks a label.
    switch (capability) {
    case AgentCapability::toolCalling:
        return QStringLiteral("Tool calling");
    case AgentCapability::filesystem:
        return QStringLiteral("Filesystem");
    case AgentCapability::shell:
        return QStringLiteral("Shell");
    case AgentCapability::longContext:
        return QStringLiteral("Long context");
    }
    return {};
}

namespace agent_capability {

std::optional<AgentCapability> fromRawValue(QStringView text)
{
    return enumFromRawValue<AgentCapability>(text);
}

QString displayName(QStringView capability)
{
    if (const auto known = fromRawValue(capability))
        return quillmar::displayName(*known);
    QStringList words;
    for (const QStringView piece : capability.split(u'_', Qt::SkipEmptyParts)) {
        // The first character is a whole grapheme cluster; its upper-case form may be longer.
        const QStringView first = text::characters(piece).constFirst();
        words.append(first.toString().toUpper() + piece.sliced(first.size()));
    }
    return words.join(u' ');
}

} // namespace agent_capability

} // namespace quillmar
