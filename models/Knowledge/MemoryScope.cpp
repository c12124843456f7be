/*
 * Turns the raw solution and session ids of a case into notebook scopes, and picks which are read
 * and which one is written. Both ids pass through usable() in forSolution and forSession, so
 * readScopes and writeScope yield no scope for a missing or blank id. A scope is a plain value;
 * its key and label are worked out from its fields on request.
 */
#include "models/Knowledge/MemoryScope.h"

namespace quillmar {

namespace {

// Blank: nothing left once spaces and tabs go from both ends; line breaks count as text.
bool usable(const std::optional<QString>& id)
{
    if (!id)
        return false;
    for (const QChar character : *id)
        if (character != u' ' && character != u'\t')
            return true;
    return false;
}

} // namespace

std::optional<MemoryScope> MemoryScope::forSolution(const std::optional<QString>& id)
{
    if (!usable(id))
        return std::nullopt;
    return solution(*id);
}

std::optional<MemoryScope> MemoryScope::forSession(const std::optional<QString>& id)
{
    if (!usable(id))
        return std::nullopt;
    return session(*id);
}

QString MemoryScope::storageKey() const
{
    return (kind == Kind::session ? QStringLiteral("session:") : QStringLiteral("solution:")) + id;
}

QString MemoryScope::label() const
{
    switch (kind) {
    case Kind::solution:
        return QStringLiteral("About this kind of work");
    case Kind::session:
        return QStringLiteral("About this case");
    case Kind::shared:
        break;
    }
    // Shared alone gets here, through its break: its label is built from the name, not fixed.
    return u"From " + name + u" \u2014 another bot's notes, shared with you";
}

QList<MemoryScope> MemoryScope::readScopes(const std::optional<QString>& solutionID,
                                           const std::optional<QString>& sessionID, MemoryPreference preference)
{
    QList<MemoryScope> scopes;
    if (includesSolution(preference))
        if (const std::optional<MemoryScope> scope = forSolution(solutionID))
            scopes.append(*scope);
    if (includesSession(preference))
        if (const std::optional<MemoryScope> scope = forSession(sessionID))
            scopes.append(*scope);
    return scopes;
}

// The session is tried first, the reverse of the order in readScopes. With a blank session id a
// preference for both falls through to the solution, while a session-only preference gives none
// even when the solution id is usable.
std::optional<MemoryScope> MemoryScope::writeScope(const std::optional<QString>& solutionID,
                                                   const std::optional<QString>& sessionID,
                                                   MemoryPreference preference)
{
    if (includesSession(preference))
        if (std::optional<MemoryScope> scope = forSession(sessionID))
            return scope;
    if (includesSolution(preference))
        return forSolution(solutionID);
    return std::nullopt;
}

} // namespace quillmar
