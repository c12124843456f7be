#pragma once
// The knowledge the supervisor keeps on its box: the page store at the workspace root (its
// hidden ".qkf" folder), into which each successful turn's outbox reports are folded as run
// pages of the case's solution (at most the 30 newest kept, the phone told how many and sent
// the solution's snapshot), and from which a worker's inbox is given its solution's pages and
// those of the solutions its case also knows before the worker starts.
//
// The fold, the page text, the outbox reading and the staging are the rules every program
// shares (`RunReportFold`, `RunReportFiles`, `KnowledgeStaging`); only their use here is the
// box's. Outbox files are the worker's: only direct regular files, read without a link and
// within 64 KiB + 1 byte. The inbox is the worker's too: it is reached without following a
// link, and every file in it is written as a temporary renamed over its name.
//
// Lives on the runtime's thread; file work is synchronous. Without a store (it could not be
// opened) nothing is folded or staged and snapshots have no pages. The object may go while a
// fold waits on a broadcast: the fold then ends without touching it.

#include "QuillmarCore/Knowledge/QKFStore.h"

#include "protocol/Messages/KnowledgeSnapshot.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
struct Payload;
struct WorkSession;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

class SupervisorBoxKnowledge {
public:
    struct Deps {
        // The configuration's workspace root, as a local folder path.
        QString workspaceRoot;
        std::shared_ptr<sessions::SessionManager> sessions;
        std::shared_ptr<const Clock> clock;
        // The held worker's name; none when the box does not hold it ("a worker" then).
        std::function<std::optional<QString>(const WorkerID&)> workerName;
        // Sends the payload to every paired phone.
        std::function<QCoro::Task<void>(Payload)> broadcast;
        std::function<void(const QString&)> log;
    };

    // Opens the store once, at the workspace root.
    explicit SupervisorBoxKnowledge(Deps deps);

    [[nodiscard]] const std::optional<knowledge::QKFStore>& store() const { return m_state->store; }

    // After a finished turn of the worker in the case: folds the case's outbox reports into
    // its solution's pages unless the turn failed, the case has no solution, the summary is a
    // set-up status or the case's memory is off.
    [[nodiscard]] QCoro::Task<void> foldFinishedRun(WorkerID worker, WorkSessionID caseID, bool succeeded,
                                                    std::optional<QString> summary);
    // The solution's knowledge pages for the phone, under a fresh worker id.
    [[nodiscard]] KnowledgeSnapshot solutionKnowledgeSnapshot(const QString& solutionID) const;
    // Copies the case's solution into "<target>/knowledge" and each solution it also knows (at
    // most five) into "<target>/knowledge/shared/<slug>", with a README there naming those
    // that had files. Never throws.
    void stageKnowledge(const QString& target, const WorkSession& session) const;

private:
    struct State {
        Deps deps;
        std::optional<knowledge::QKFStore> store;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::supervisor
