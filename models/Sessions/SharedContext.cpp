/*
 * Cleans the list of solution ids a case shares knowledge from. Reading and writing both go
 * through `normalize`, so a stored list that was never cleaned still comes back trimmed, without
 * repeats and within the limit.
 */
#include "models/Sessions/SharedContext.h"

#include "models/Coding/Text.h"

namespace quillmar::SharedContext {

QStringList normalize(const QStringList& references, const std::optional<QString>& ownReference)
{
    QStringList cleaned;
    for (const QString& reference : references) {
        // The limit counts kept entries, so blanks and repeats use up no place: "a, ,a,b" gives a
        // and b.
        if (cleaned.size() >= maxEntries)
            break;
        const QString entry = text::trimmed(reference);
        if (entry.isEmpty() || (ownReference && entry == *ownReference) || cleaned.contains(entry))
            continue;
        cleaned.append(entry);
    }
    return cleaned;
}

QStringList alsoKnows(const std::optional<StringMap>& metadata, const std::optional<QString>& ownReference)
{
    // An absent map or key gives an empty string, which splits into no parts.
    const QString stored = metadata ? metadata->value(key.toString()) : QString();
    return normalize(stored.split(u',', Qt::SkipEmptyParts), ownReference);
}

std::optional<QString> variableValue(const QStringList& references, const std::optional<QString>& ownReference)
{
    const QStringList cleaned = normalize(references, ownReference);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned.join(u',');
}

} // namespace quillmar::SharedContext
