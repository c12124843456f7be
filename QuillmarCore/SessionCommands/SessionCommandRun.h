#pragma once
// One command on its way through the executor: the references it needs, the command's
// session and time, and the steps each family of commands is made of. Lives in the
// coroutine frame of `SessionCommandExecutor::execute` for the whole command, so its
// steps may use it across their suspensions. Used only by this library's sources.
//
// A step is always awaited at once, so it takes its inputs by reference; and nothing
// with a destructor is built inside a `co_await` expression (GCC 12 mishandles such
// temporaries, and an awaited value used as a condition): texts and awaited answers are
// bound to a name first.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"
#include "QuillmarCore/SessionCommands/SessionCommandOutcome.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Date.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillmar::sessioncommands {

// Logs a host's or provider's failure at error level; the command goes on.
void reportFailure(const QString& action, const char* requirement, const std::exception_ptr& error);

class SessionCommandRun {
public:
    using Action = SessionCommandAction;

    std::shared_ptr<sessions::SessionManager> sessions;
    DeviceID owner;
    std::shared_ptr<SessionCommandHost> host;
    SessionCommandCapabilities capabilities;
    WorkSessionID sessionID;
    Date now;
    // The action's bare case name, for declines and failure lines.
    QString actionName;

    [[nodiscard]] QCoro::Task<Outcome> run(const Action& action);

    // -- Session edits
    [[nodiscard]] QCoro::Task<Outcome> rename(const Action::Rename& action);
    [[nodiscard]] QCoro::Task<Outcome> setStatus(const Action::SetStatus& action);
    [[nodiscard]] QCoro::Task<Outcome> setVariable(const Action::SetVariable& action);
    [[nodiscard]] QCoro::Task<Outcome> removeVariable(const Action::RemoveVariable& action);
    [[nodiscard]] QCoro::Task<Outcome> createSession(const Action::CreateSession& action);
    [[nodiscard]] QCoro::Task<Outcome> deleteSession();

    // -- Preferences
    [[nodiscard]] QCoro::Task<Outcome> setHandoffPolicy(const Action::SetHandoffPolicy& action);
    [[nodiscard]] QCoro::Task<Outcome> setMemoryPreference(const Action::SetMemoryPreference& action);
    [[nodiscard]] QCoro::Task<Outcome> setSharedContext(const Action::SetSharedContext& action);
    [[nodiscard]] QCoro::Task<Outcome> applyPortability(const Action::MarkMessagePortable& action);

    // -- The task tree
    [[nodiscard]] QCoro::Task<Outcome> taskCreate(const Action::TaskCreate& action);
    [[nodiscard]] QCoro::Task<Outcome> taskRename(const Action::TaskRename& action);
    [[nodiscard]] QCoro::Task<Outcome> taskSetIntent(const Action::TaskSetIntent& action);
    [[nodiscard]] QCoro::Task<Outcome> taskSetStatus(const Action::TaskSetStatus& action);
    [[nodiscard]] QCoro::Task<Outcome> taskSetExecutor(const Action::TaskSetExecutor& action);
    [[nodiscard]] QCoro::Task<Outcome> taskSetRuntime(const Action::TaskSetRuntime& action);
    [[nodiscard]] QCoro::Task<Outcome> taskReschedule(const Action::TaskReschedule& action);
    [[nodiscard]] QCoro::Task<Outcome> taskReorder(const Action::TaskReorder& action);
    [[nodiscard]] QCoro::Task<Outcome> taskDelete(const Action::TaskDelete& action);

    // -- Delegated to a provider (present when called)
    [[nodiscard]] QCoro::Task<Outcome> taskPlan(const Action::TaskPlan& action);
    [[nodiscard]] QCoro::Task<Outcome> attachWorkflow(const Action::AttachWorkflow& action);
    [[nodiscard]] QCoro::Task<Outcome> taskSetJob(const Action::TaskSetJob& action);
    [[nodiscard]] QCoro::Task<Outcome> taskAttach(const Action::TaskAttach& action);
    [[nodiscard]] QCoro::Task<Outcome> taskRun(const Action::TaskRun& action);
    [[nodiscard]] QCoro::Task<Outcome> moveSession(const Action::MoveSession& action);
    [[nodiscard]] QCoro::Task<Outcome> setAuthority(const Action::SetAuthority& action);
    [[nodiscard]] QCoro::Task<Outcome> handoff(const Action::Handoff& action);
    [[nodiscard]] QCoro::Task<Outcome> restyleDocument(const Action::RestyleDocument& action);
    [[nodiscard]] QCoro::Task<Outcome> trackerSync();

    // -- Shared steps
    enum class Notice { none, variables, sharedContext };
    // Reads the session again and, when it exists, tells the host (the notice first).
    [[nodiscard]] QCoro::Task<Outcome> publish(Notice notice);
    // The task exists and belongs to the command's session.
    [[nodiscard]] bool taskBelongsToSession(const WorkTaskID& taskID) const;
    // Refuses (and records the refusal on the task) a local edit of a task that mirrors an
    // issue tracker; true when refused.
    [[nodiscard]] QCoro::Task<bool> refuseTrackerMirroredEdit(WorkTaskID taskID, QStringView verb);
    // Deletes the goal draft that creating the session minted when the device's first task
    // takes its place.
    [[nodiscard]] QCoro::Task<void> replaceAutoMintedGoal(const QString& name);

    // Host requirements, each awaited; a failure is logged and swallowed.
    [[nodiscard]] QCoro::Task<void> sessionsDidChange();
    [[nodiscard]] QCoro::Task<void> showStatus(const QString& text);
    [[nodiscard]] QCoro::Task<void> log(const QString& text);
    [[nodiscard]] QCoro::Task<void> logError(const QString& text);

    // What awaiting a requirement answers: whether it ended, or its answer (none after a failure).
    template <typename Value>
    using Attempted = std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>>;

    // Awaits a host's or provider's requirement called on `object` with `args`. A failure
    // (thrown when called or when awaited) is logged under `requirement` and answers none.
    // A plain function: the call is made at once and the arguments are not kept.
    template <typename Object, typename Result, typename... Params, typename... Args>
    [[nodiscard]] QCoro::Task<Attempted<Result>> attempt(const char* requirement, Object& object,
                                                         QCoro::Task<Result> (Object::*call)(Params...),
                                                         Args&&... args)
    {
        try {
            return settle<Result>((object.*call)(std::forward<Args>(args)...), requirement);
        } catch (...) {
            reportFailure(actionName, requirement, std::current_exception());
        }
        return failed<Result>();
    }

    template <typename Value>
    [[nodiscard]] QCoro::Task<Attempted<Value>> settle(QCoro::Task<Value> task, const char* requirement)
    {
        try {
            if constexpr (std::is_void_v<Value>) {
                co_await task;
                co_return true;
            } else {
                Value value = co_await task;
                co_return std::optional<Value>(std::move(value));
            }
        } catch (...) {
            reportFailure(actionName, requirement, std::current_exception());
        }
        co_return Attempted<Value>();
    }

    template <typename Value>
    [[nodiscard]] static QCoro::Task<Attempted<Value>> failed()
    {
        co_return Attempted<Value>();
    }
};

} // namespace quillmar::sessioncommands
