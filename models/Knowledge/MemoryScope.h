#pragma once
// One memory notebook: the reusable notes about a kind of work (a solution), the notes about
// one case (a session), or another bot's solution notebook shared with this one. The scope
// says where the notebook is stored and under which heading its notes are shown; a case's
// memory preference says which scopes its workers read and the one new notes go to. Ids are
// kept as given (untrimmed) and the storage key is plain concatenation. Not coded as JSON.

#include "models/Coding/Hashing.h"
#include "models/Sessions/Commands/MemoryPreference.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct MemoryScope {
    enum class Kind { solution, session, shared };
    Kind kind = Kind::session;
    QString id;
    // The sharing bot's display name; empty but for `shared`.
    QString name;

    [[nodiscard]] static MemoryScope solution(QString id) { return {Kind::solution, std::move(id), {}}; }
    [[nodiscard]] static MemoryScope session(QString id) { return {Kind::session, std::move(id), {}}; }
    [[nodiscard]] static MemoryScope shared(QString id, QString name)
    {
        return {Kind::shared, std::move(id), std::move(name)};
    }
    // The scope of the id when it is present and not blank (spaces and tabs only), else none.
    [[nodiscard]] static std::optional<MemoryScope> forSolution(const std::optional<QString>& id);
    [[nodiscard]] static std::optional<MemoryScope> forSession(const std::optional<QString>& id);

    // "session:" or "solution:" and the id: a shared notebook is stored as its solution's.
    [[nodiscard]] QString storageKey() const;
    // "About this kind of work", "About this case", or "From <name> — another bot's notes,
    // shared with you".
    [[nodiscard]] QString label() const;

    // The notebooks a case's workers read under the preference: the solution's first, then
    // the session's, each only when the preference includes it and its id is usable.
    [[nodiscard]] static QList<MemoryScope> readScopes(const std::optional<QString>& solutionID,
                                                       const std::optional<QString>& sessionID,
                                                       MemoryPreference preference);
    // The one notebook new notes go to: the session's when the preference includes it and its
    // id is usable, else the solution's on the same terms, else none.
    [[nodiscard]] static std::optional<MemoryScope> writeScope(const std::optional<QString>& solutionID,
                                                               const std::optional<QString>& sessionID,
                                                               MemoryPreference preference);

    QUILLMAR_RECORD_FIELDS(MemoryScope, kind, id, name)
};

} // namespace quillmar
