#pragma once
// Where a worker's turn memory goes: the memory preference of its session and the one notebook
// new notes are written to. Main thread only.

#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

// One memory notebook: a solution's, a session's, or another bot's solution notebook shared
// with this one (`name` is that bot's).
struct MemoryScope {
    enum class Kind { solution, session, shared };
    Kind kind = Kind::session;
    QString id;
    QString name;

    [[nodiscard]] static MemoryScope solution(QString id) { return {Kind::solution, std::move(id), {}}; }
    [[nodiscard]] static MemoryScope session(QString id) { return {Kind::session, std::move(id), {}}; }
    // "session:" or "solution:" and the id; a shared notebook is stored as its solution's.
    [[nodiscard]] QString storageKey() const
    {
        return (kind == Kind::session ? QStringLiteral("session:") : QStringLiteral("solution:")) + id;
    }
    friend bool operator==(const MemoryScope&, const MemoryScope&) = default;
};

class IMemoryPolicy {
public:
    virtual ~IMemoryPolicy() = default;
    // The preference of the worker's session.
    [[nodiscard]] virtual QCoro::Task<MemoryPreference> memoryPreference(Worker worker) = 0;
    // The notebook new notes go to under the preference; none when memory is off or no id
    // given is usable.
    [[nodiscard]] virtual std::optional<MemoryScope> writeScope(const std::optional<QString>& solutionID,
                                                                const std::optional<QString>& sessionID,
                                                                MemoryPreference preference) const = 0;
};

} // namespace quillmar::runtime
