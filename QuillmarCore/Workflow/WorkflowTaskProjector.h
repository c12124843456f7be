#pragma once
// Shows every live run of a known workflow machine as a small task tree in a work session and
// lets the user steer the run from there. Each run gets one task that stands for the run and,
// below it, one task per machine state; their statuses follow the run's journal, a state that
// waits for a person gets its prompt as the task's intent, and the tree is closed when the run
// ends or is abandoned. A status the user asks for on one of these tasks becomes a workflow
// event for the runner, or is refused with a sentence that says why.
//
// The engine holds it weakly as its machine observer and awaits every signal; the session
// command executor asks it (`answer`) before it sets a task's status. It reads and writes
// tasks only through the session manager.
//
// Only tasks it made are its own: a task is a projection when its id is the one its
// "machineRunID" and "machineState" give and it was created by "machine". A task that merely
// carries such metadata (copied by a session command or edited by hand) is not projected:
// its status is the user's, and abandoning the named run leaves it alone.
//
// Nothing here throws into the engine. A session-store write that fails leaves the run
// mirrored in memory (the session manager keeps the change and writes it again with its next
// write, so with the run's next signal); one warning line is logged until the run's writes
// land again.
//
// Threads: the main thread only. Every operation may suspend while the store settles, the
// refresh callback runs or the runner takes an answer; other calls (signals, answers) may run
// in between, and the fixed task ids with the session manager's check-then-insert keep a run's
// tree single.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/Workflow/WorkflowMachineSignal.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkTask.h"
#include "models/Sessions/WorkTaskStatus.h"
#include "models/Workflow/WorkflowMachine.h"

#include <qcorotask.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::workflow {

class WorkflowMachineRunner;

class WorkflowTaskProjector final : public WorkflowMachineObserving,
                                    public sessioncommands::SessionMachineCapability,
                                    public std::enable_shared_from_this<WorkflowTaskProjector> {
public:
    using MachineProvider = std::function<std::optional<WorkflowMachine>(const QString& machineID)>;
    using Now = std::function<Date()>;
    using OnProjected = std::function<QCoro::Task<>()>;

    static constexpr QStringView kMachineCreator = u"machine";
    static constexpr QStringView kNotLiveSentence = u"That workflow run is no longer live, so its steps can't be answered.";
    // Follows the task's name in apostrophes.
    static constexpr QStringView kViewSentenceTail = u"' is a view of a running workflow \u2014 it moves when the workflow does.";

    // Sessions of a run are found or made for `owner`; `machineProvider` says which machines are
    // mirrored; `now` is read afresh for every stamp.
    WorkflowTaskProjector(std::shared_ptr<sessions::SessionManager> sessions, DeviceID owner,
                          MachineProvider machineProvider, Now now);
    ~WorkflowTaskProjector() override;
    WorkflowTaskProjector(const WorkflowTaskProjector&) = delete;
    WorkflowTaskProjector& operator=(const WorkflowTaskProjector&) = delete;

    // The runner the user's answers go to; none: every answer is refused.
    void setRunner(std::shared_ptr<WorkflowMachineRunner> runner);
    // Awaited after every change the projector makes (never for an answer).
    void setOnProjected(std::optional<OnProjected> onProjected);

    // The runs mirrored now, ascending.
    [[nodiscard]] QStringList liveRunIDs() const;

    // -- WorkflowMachineObserving
    QCoro::Task<> observe(WorkflowMachineSignal signal) override;

    // -- SessionMachineCapability
    QCoro::Task<sessioncommands::WorkflowTaskAnswer> answer(WorkTaskID taskID, WorkTaskStatus status) override;

    // Whether the task is one the projector made for a run: its id is the one its run and state
    // metadata give, and "machine" created it.
    [[nodiscard]] static bool isOwnProjection(const WorkTask& task);

private:
    struct LiveRun {
        // As they were when the run was first projected.
        Automation automation;
        WorkflowMachine machine;
        WorkSessionID sessionID;
        WorkTaskID taskID;
    };

    // The run's tree, made once, and the run registered; none for a run that is not mirrored.
    [[nodiscard]] std::optional<LiveRun> project(const QString& runID, const Automation& automation);
    [[nodiscard]] QCoro::Task<> applyJournal(QString runID, Automation automation,
                                             QList<WorkflowJournalEntry> journal, WorkflowRunPhase phase);
    [[nodiscard]] QCoro::Task<> applyPrompt(QString runID, QString stateID, std::optional<QString> prompt);
    [[nodiscard]] QCoro::Task<> abandon(QString runID, QString reason);
    // Waits for the run's writes and says once when they did not land.
    [[nodiscard]] QCoro::Task<> settle(QString runID);
    [[nodiscard]] QCoro::Task<> projected();
    [[nodiscard]] std::optional<WorkTaskID> anchorFor(const WorkSessionID& sessionID) const;

    std::shared_ptr<sessions::SessionManager> m_sessions;
    DeviceID m_owner;
    MachineProvider m_machineProvider;
    Now m_now;
    std::optional<OnProjected> m_onProjected;
    std::shared_ptr<WorkflowMachineRunner> m_runner;
    QHash<QString, LiveRun> m_runs;
    // Runs whose last writes have not reached the store; warned about once.
    QSet<QString> m_unsaved;
};

} // namespace quillmar::workflow
