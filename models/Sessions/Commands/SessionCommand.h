#pragma once
// One edit of a case (a work session) or of its task tree, as the phone, the desktop
// panels, tagged-session chat commands and the headless supervisor send it to whoever holds
// the case. The action travels as one flat JSON object with a "kind" member; decoding is
// tolerant (an unknown kind or an unusable essential value becomes `Unknown`) and fails
// only on a missing task id, a malformed id or a value of the wrong JSON type.
//
// The `Handoff` action can carry an agent's credentials: no printer or log line may show
// an action or a command.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Sessions/TaskSchedule.h"
#include "models/Sessions/WorkSessionStatus.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar {

class SessionCommandAction {
public:
    struct Rename {
        static constexpr std::u16string_view kKind = u"rename";
        QString name;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    struct SetStatus {
        static constexpr std::u16string_view kKind = u"setStatus";
        WorkSessionStatus status = WorkSessionStatus::active;
        friend bool operator==(const SetStatus&, const SetStatus&) = default;
    };
    struct SetVariable {
        static constexpr std::u16string_view kKind = u"setVariable";
        QString key;
        QString value;
        friend bool operator==(const SetVariable&, const SetVariable&) = default;
    };
    struct RemoveVariable {
        static constexpr std::u16string_view kKind = u"removeVariable";
        QString key;
        friend bool operator==(const RemoveVariable&, const RemoveVariable&) = default;
    };
    struct Delete {
        static constexpr std::u16string_view kKind = u"delete";
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    // Creates a case with this name under the command's session id.
    struct CreateSession {
        static constexpr std::u16string_view kKind = u"createSession";
        QString name;
        friend bool operator==(const CreateSession&, const CreateSession&) = default;
    };
    struct TaskPlan {
        static constexpr std::u16string_view kKind = u"taskPlan";
        WorkTaskID taskID;
        friend bool operator==(const TaskPlan&, const TaskPlan&) = default;
    };
    struct AttachWorkflow {
        static constexpr std::u16string_view kKind = u"attachWorkflow";
        QString name;
        QString rawURL;
        friend bool operator==(const AttachWorkflow&, const AttachWorkflow&) = default;
    };
    struct TaskCreate {
        static constexpr std::u16string_view kKind = u"taskCreate";
        WorkTaskID taskID;
        std::optional<WorkTaskID> parentID; // none: at the top of the tree
        QString name;
        friend bool operator==(const TaskCreate&, const TaskCreate&) = default;
    };
    struct TaskRename {
        static constexpr std::u16string_view kKind = u"taskRename";
        WorkTaskID taskID;
        QString name;
        friend bool operator==(const TaskRename&, const TaskRename&) = default;
    };
    struct TaskSetIntent {
        static constexpr std::u16string_view kKind = u"taskSetIntent";
        WorkTaskID taskID;
        std::optional<QString> intent; // none clears it
        friend bool operator==(const TaskSetIntent&, const TaskSetIntent&) = default;
    };
    struct TaskSetStatus {
        static constexpr std::u16string_view kKind = u"taskSetStatus";
        WorkTaskID taskID;
        WorkTaskStatus status = WorkTaskStatus::draft;
        friend bool operator==(const TaskSetStatus&, const TaskSetStatus&) = default;
    };
    struct TaskSetExecutor {
        static constexpr std::u16string_view kKind = u"taskSetExecutor";
        WorkTaskID taskID;
        std::optional<JobExecutor> executor; // none clears it
        friend bool operator==(const TaskSetExecutor&, const TaskSetExecutor&) = default;
    };
    struct TaskSetJob {
        static constexpr std::u16string_view kKind = u"taskSetJob";
        WorkTaskID taskID;
        QString jobID;
        std::optional<QString> contractID;
        friend bool operator==(const TaskSetJob&, const TaskSetJob&) = default;
    };
    struct TaskAttach {
        static constexpr std::u16string_view kKind = u"taskAttach";
        WorkTaskID taskID;
        QUuid itemID;
        friend bool operator==(const TaskAttach&, const TaskAttach&) = default;
    };
    struct TaskSetRuntime {
        static constexpr std::u16string_view kKind = u"taskSetRuntime";
        WorkTaskID taskID;
        RuntimePreference preference;
        friend bool operator==(const TaskSetRuntime&, const TaskSetRuntime&) = default;
    };
    struct TaskReschedule {
        static constexpr std::u16string_view kKind = u"taskReschedule";
        WorkTaskID taskID;
        std::optional<TaskSchedule> schedule; // none clears it
        friend bool operator==(const TaskReschedule&, const TaskReschedule&) = default;
    };
    // The new order of the children of `parentID`, or of the top-level tasks.
    struct TaskReorder {
        static constexpr std::u16string_view kKind = u"taskReorder";
        std::optional<WorkTaskID> parentID;
        QList<WorkTaskID> children;
        friend bool operator==(const TaskReorder&, const TaskReorder&) = default;
    };
    struct TaskDelete {
        static constexpr std::u16string_view kKind = u"taskDelete";
        WorkTaskID taskID;
        friend bool operator==(const TaskDelete&, const TaskDelete&) = default;
    };
    struct TaskRun {
        static constexpr std::u16string_view kKind = u"taskRun";
        WorkTaskID taskID;
        friend bool operator==(const TaskRun&, const TaskRun&) = default;
    };
    struct MoveSession {
        static constexpr std::u16string_view kKind = u"moveSession";
        QString targetHostID;
        friend bool operator==(const MoveSession&, const MoveSession&) = default;
    };
    struct SetAuthority {
        static constexpr std::u16string_view kKind = u"setAuthority";
        QString targetMachineID;
        std::optional<QByteArray> rootEndorsement;
        friend bool operator==(const SetAuthority&, const SetAuthority&) = default;
    };
    // Switches a worker to another agent, with that agent's keys when the sender has them.
    struct Handoff {
        static constexpr std::u16string_view kKind = u"handoff";
        WorkerID workerID;
        QString agent;
        std::optional<StringMap> credentials; // secret
        friend bool operator==(const Handoff&, const Handoff&) = default;
    };
    // `mode` is the raw value of a HandoffPolicy::Mode.
    struct SetHandoffPolicy {
        static constexpr std::u16string_view kKind = u"setHandoffPolicy";
        QString mode;
        QStringList fallback;
        bool returnWhenReset = false;
        friend bool operator==(const SetHandoffPolicy&, const SetHandoffPolicy&) = default;
    };
    // `preference` is the raw value of a MemoryPreference.
    struct SetMemoryPreference {
        static constexpr std::u16string_view kKind = u"setMemoryPreference";
        QString preference;
        friend bool operator==(const SetMemoryPreference&, const SetMemoryPreference&) = default;
    };
    // The other cases this case also knows about.
    struct SetSharedContext {
        static constexpr std::u16string_view kKind = u"setSharedContext";
        QStringList alsoKnows;
        friend bool operator==(const SetSharedContext&, const SetSharedContext&) = default;
    };
    struct RestyleDocument {
        static constexpr std::u16string_view kKind = u"restyleDocument";
        QString template_;
        friend bool operator==(const RestyleDocument&, const RestyleDocument&) = default;
    };
    struct TrackerSync {
        static constexpr std::u16string_view kKind = u"trackerSync";
        friend bool operator==(const TrackerSync&, const TrackerSync&) = default;
    };
    struct MarkMessagePortable {
        static constexpr std::u16string_view kKind = u"markMessagePortable";
        QUuid messageID;
        bool portable = true;
        friend bool operator==(const MarkMessagePortable&, const MarkMessagePortable&) = default;
    };
    // A command this version does not understand; it has no kind text.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    using Value = std::variant<Rename, SetStatus, SetVariable, RemoveVariable, Delete, CreateSession, TaskPlan,
                               AttachWorkflow, TaskCreate, TaskRename, TaskSetIntent, TaskSetStatus, TaskSetExecutor,
                               TaskSetJob, TaskAttach, TaskSetRuntime, TaskReschedule, TaskReorder, TaskDelete, TaskRun,
                               MoveSession, SetAuthority, Handoff, SetHandoffPolicy, SetMemoryPreference,
                               SetSharedContext, RestyleDocument, TrackerSync, MarkMessagePortable, Unknown>;

    SessionCommandAction() : m_value(Unknown{}) {}
    template <typename Case>
        requires std::is_constructible_v<Value, Case&&>
    SessionCommandAction(Case&& action) : m_value(std::forward<Case>(action))
    {
    }

    [[nodiscard]] const Value& value() const { return m_value; }
    [[nodiscard]] Value& value() { return m_value; }
    template <typename Case>
    [[nodiscard]] const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }
    template <typename Case>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }

    // The "kind" text; none for `Unknown`.
    [[nodiscard]] std::optional<QString> kind() const;

    // The sentence a client shows instead of sending an action that a box (a machine that
    // is not a Mac holding the case) cannot run; none when a box can run it.
    [[nodiscard]] std::optional<QString> supervisorRefusal() const;
    [[nodiscard]] bool refusedByASupervisor() const { return supervisorRefusal().has_value(); }

    friend bool operator==(const SessionCommandAction&, const SessionCommandAction&) = default;

private:
    Value m_value;
};

struct SessionCommand {
    using Action = SessionCommandAction;

    WorkSessionID sessionID; // for createSession, the id the new case gets
    Action action;

    void encode(JsonObjectWriter& out) const;
    static SessionCommand decode(const JsonObjectReader& in);

    friend bool operator==(const SessionCommand&, const SessionCommand&) = default;
};

// Hashing agrees with equality (it goes through the canonical JSON form).
[[nodiscard]] size_t qHash(const SessionCommandAction& action, size_t seed = 0);
[[nodiscard]] size_t qHash(const SessionCommand& command, size_t seed = 0);

// The flat form: {"kind": …, members of the case}; `Unknown` is the empty object.
template <>
struct Codec<SessionCommandAction> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const SessionCommandAction& action, const CodingContext& context, const CodingPathNode* path);
    static SessionCommandAction decode(const JsonReader& reader);
};

} // namespace quillmar
