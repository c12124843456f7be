#pragma once
// The notes launchers leave under a container name for a worker that will register through
// the ingest gateway (in a box here, on a cloud box or a runtime host): its base metadata,
// solution, runtime host, its recipe's runtime, first prompt, display name and dispatch task,
// what its start could not give it, and whether it is an install evaluation. Registration takes them, so a second registration
// under the name finds none. Like the other launch notes they are keyed by the name's key
// (`Worker::nameSlug`). Main thread only.

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/PendingCloudInstance.h"
#include "models/Workers/Worker.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <optional>

namespace quillmar::runtime {

// One kind of note, by the name's key.
template <typename Value>
class RegistrationNote {
public:
    void set(const QString& name, Value value) { m_byKey.insert(Worker::nameSlug(name), std::move(value)); }
    // Removes and answers the note; none when there is none.
    std::optional<Value> take(const QString& name)
    {
        const auto found = m_byKey.find(Worker::nameSlug(name));
        if (found == m_byKey.end())
            return std::nullopt;
        std::optional<Value> value(std::move(found.value()));
        m_byKey.erase(found);
        return value;
    }
    [[nodiscard]] bool contains(const QString& name) const { return m_byKey.contains(Worker::nameSlug(name)); }
    // Whether any name holds a note of this value.
    [[nodiscard]] bool holdsValue(const Value& value) const
    {
        return std::find(m_byKey.cbegin(), m_byKey.cend(), value) != m_byKey.cend();
    }
    [[nodiscard]] qsizetype size() const { return m_byKey.size(); }

private:
    QHash<QString, Value> m_byKey;
};

struct RegistrationNotes {
    RegistrationNote<StringMap> spawnMetadata;
    RegistrationNote<QString> solution;
    RegistrationNote<QString> runtimeHost;
    // What its record keeps of its box on a runtime host for a start there again (its host,
    // folders and recipe), added to its metadata.
    RegistrationNote<StringMap> hostRecord;
    // The runtime its recipe runs ("claude-code"), which a worker its supervisor holds is
    // listed with; a worker that registers here reads as that agent in a box ("Claude Code in
    // a box"), its manifest naming the box's shim rather than the agent.
    RegistrationNote<QString> runtime;
    RegistrationNote<QString> prompt;
    RegistrationNote<QString> displayName;
    // The work task a spawned worker's first prompt dispatches.
    RegistrationNote<WorkTaskID> dispatchTask;
    // What its start could not give it (a key the keyring did not hand over), said in its
    // conversation once it registers.
    RegistrationNote<QString> launchTrouble;
    // Install evaluations; read, never taken here (the evaluation owns the entry).
    RegistrationNote<bool> installEval;
    // The container name of each registered install evaluation's worker.
    QHash<WorkerID, QString> installEvalNameByWorker;
};

} // namespace quillmar::runtime
