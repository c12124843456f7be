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
#include "models/Coding/Hashing.h"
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
        QUILLMAR_RECORD_FIELDS(Rename, name)
    };
    struct SetStatus {
        static constexpr std::u16string_view kKind = u"setStatus";
        WorkSessionStatus status = WorkSessionStatus::active;
        QUILLMAR_RECORD_FIELDS(SetStatus, status)
    };
    struct SetVariable {
        static constexpr std::u16string_view kKind = u"setVariable";
        QString key;
        QString value;
        QUILLMAR_RECORD_FIELDS(SetVariable, key, value)
    };
    struct RemoveVariable {
        static constexpr std::u16string_view kKind = u"removeVariable";
        QString key;
        QUILLMAR_RECORD_FIELDS(RemoveVariable, key)
    };
    struct Delete {
        static constexpr std::u16string_view kKind = u"delete";
        QUILLMAR_RECORD_FIELDS(Delete)
    };
    // Creates a case with this name under the command's session id.
    struct CreateSession {
        static constexpr std::u16string_view kKind = u"createSession";
        QString name;
        QUILLMAR_RECORD_FIELDS(CreateSession, name)
    };
    struct TaskPlan {
        static constexpr std::u16string_view kKind = u"taskPlan";
        WorkTaskID taskID;
        QUILLMAR_RECORD_FIELDS(TaskPlan, taskID)
    };
    struct AttachWorkflow {
        static constexpr std::u16string_view kKind = u"attachWorkflow";
        QString name;
        QString rawURL;
        QUILLMAR_RECORD_FIELDS(AttachWorkflow, name, rawURL)
    };
    struct TaskCreate {
        static constexpr std::u16string_view kKind = u"taskCreate";
        WorkTaskID taskID;
        std::optional<WorkTaskID> parentID; // none: at the top of the tree
        QString name;
        QUILLMAR_RECORD_FIELDS(TaskCreate, taskID, parentID, name)
    };
    struct TaskRename {
        static constexpr std::u16string_view kKind = u"taskRename";
        WorkTaskID taskID;
        QString name;
        QUILLMAR_RECORD_FIELDS(TaskRename, taskID, name)
    };
    struct TaskSetIntent {
        static constexpr std::u16string_view kKind = u"taskSetIntent";
        WorkTaskID taskID;
        std::optional<QString> intent; // none clears it
        QUILLMAR_RECORD_FIELDS(TaskSetIntent, taskID, intent)
    };
    struct TaskSetStatus {
        static constexpr std::u16string_view kKind = u"taskSetStatus";
        WorkTaskID taskID;
        WorkTaskStatus status = WorkTaskStatus::draft;
        QUILLMAR_RECORD_FIELDS(TaskSetStatus, taskID, status)
    };
    struct TaskSetExecutor {
        static constexpr std::u16string_view kKind = u"taskSetExecutor";
        WorkTaskID taskID;
        std::optional<JobExecutor> executor; // none clears it
        QUILLMAR_RECORD_FIELDS(TaskSetExecutor, taskID, executor)
    };
    struct TaskSetJob {
        static constexpr std::u16string_view kKind = u"taskSetJob";
        WorkTaskID taskID;
        QString jobID;
        std::optional<QString> contractID;
        QUILLMAR_RECORD_FIELDS(TaskSetJob, taskID, jobID, contractID)
    };
    struct TaskAttach {
        static constexpr std::u16string_view kKind = u"taskAttach";
        WorkTaskID taskID;
        QUuid itemID;
        QUILLMAR_RECORD_FIELDS(TaskAttach, taskID, itemID)
    };
    struct TaskSetRuntime {
        static constexpr std::u16string_view kKind = u"taskSetRuntime";
        WorkTaskID taskID;
        RuntimePreference preference;
        QUILLMAR_RECORD_FIELDS(TaskSetRuntime, taskID, preference)
    };
    struct TaskReschedule {
        static constexpr std::u16string_view kKind = u"taskReschedule";
        WorkTaskID taskID;
        std::optional<TaskSchedule> schedule; // none clears it
        QUILLMAR_RECORD_FIELDS(TaskReschedule, taskID, schedule)
    };
    // The new order of the children of `parentID`, or of the top-level tasks.
    struct TaskReorder {
        static constexpr std::u16string_view kKind = u"taskReorder";
        std::optional<WorkTaskID> parentID;
        QList<WorkTaskID> children;
        QUILLMAR_RECORD_FIELDS(TaskReorder, parentID, children)
    };
    struct TaskDelete {
        static constexpr std::u16string_view kKind = u"taskDelete";
        WorkTaskID taskID;
        QUILLMAR_RECORD_FIELDS(TaskDelete, taskID)
    };
    struct TaskRun {
        static constexpr std::u16string_view kKind = u"taskRun";
        WorkTaskID taskID;
        QUILLMAR_RECORD_FIELDS(TaskRun, taskID)
    };
    struct MoveSession {
        static constexpr std::u16string_view kKind = u"moveSession";
        QString targetHostID;
        QUILLMAR_RECORD_FIELDS(MoveSession, targetHostID)
    };
    struct SetAuthority {
        static constexpr std::u16string_view kKind = u"setAuthority";
        QString targetMachineID;
        std::optional<QByteArray> rootEndorsement;
        QUILLMAR_RECORD_FIELDS(SetAuthority, targetMachineID, rootEndorsement)
    };
    // Switches a worker to another agent, with that agent's keys when the sender has them.
    struct Handoff {
        static constexpr std::u16string_view kKind = u"handoff";
        WorkerID workerID;
        QString agent;
        std::optional<StringMap> credentials; // secret
        QUILLMAR_RECORD_FIELDS(Handoff, workerID, agent, credentials)
    };
    // `mode` is the raw value of a HandoffPolicy::Mode.
    struct SetHandoffPolicy {
        static constexpr std::u16string_view kKind = u"setHandoffPolicy";
        QString mode;
        QStringList fallback;
        bool returnWhenReset = false;
        QUILLMAR_RECORD_FIELDS(SetHandoffPolicy, mode, fallback, returnWhenReset)
    };
    // `preference` is the raw value of a MemoryPreference.
    struct SetMemoryPreference {
        static constexpr std::u16string_view kKind = u"setMemoryPreference";
        QString preference;
        QUILLMAR_RECORD_FIELDS(SetMemoryPreference, preference)
    };
    // The other cases this case also knows about.
    struct SetSharedContext {
        static constexpr std::u16string_view kKind = u"setSharedContext";
        QStringList alsoKnows;
        QUILLMAR_RECORD_FIELDS(SetSharedContext, alsoKnows)
    };
    struct RestyleDocument {
        static constexpr std::u16string_view kKind = u"restyleDocument";
        QString template_;
        QUILLMAR_RECORD_FIELDS(RestyleDocument, template_)
    };
    struct TrackerSync {
        static constexpr std::u16string_view kKind = u"trackerSync";
        QUILLMAR_RECORD_FIELDS(TrackerSync)
    };
    struct MarkMessagePortable {
        static constexpr std::u16string_view kKind = u"markMessagePortable";
        QUuid messageID;
        bool portable = true;
        QUILLMAR_RECORD_FIELDS(MarkMessagePortable, messageID, portable)
    };
    // A command this version does not understand; it has no kind text.
    struct Unknown {
        QUILLMAR_RECORD_FIELDS(Unknown)
    };

    using Value = std::variant<Rename, SetStatus, SetVariable, RemoveVariable, Delete, CreateSession, TaskPlan,
                               AttachWorkflow, TaskCreate, TaskRename, TaskSetIntent, TaskSetStatus, TaskSetExecutor,
                               TaskSetJob, TaskAttach, TaskSetRuntime, TaskReschedule, TaskReorder, TaskDelete, TaskRun,
                               MoveSession, SetAuthority, Handoff, SetHandoffPolicy, SetMemoryPreference,
                               SetSharedContext, RestyleDocument, TrackerSync, MarkMessagePortable, Unknown>;

    SessionCommandAction();
    template <typename Case>
        requires std::is_constructible_v<Value, Case&&>
    SessionCommandAction(Case&& action) : m_value(std::forward<Case>(action))
    {
    }
    // Out of line (SessionCommand.cpp): copying, moving or destroying the variant builds a
    // chain per case, which every includer of a command would otherwise build.
    SessionCommandAction(const SessionCommandAction& other);
    SessionCommandAction(SessionCommandAction&& other) noexcept;
    SessionCommandAction& operator=(const SessionCommandAction& other);
    SessionCommandAction& operator=(SessionCommandAction&& other) noexcept;
    ~SessionCommandAction();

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

    QUILLMAR_RECORD_FIELDS(SessionCommandAction, m_value)

private:
    Value m_value;
};

struct SessionCommand {
    using Action = SessionCommandAction;

    WorkSessionID sessionID; // for createSession, the id the new case gets
    Action action;

    void encode(JsonObjectWriter& out) const;
    static SessionCommand decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionCommand, sessionID, action)
};

// The flat form: {"kind": …, members of the case}; `Unknown` is the empty object.
template <>
struct Codec<SessionCommandAction> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const SessionCommandAction& action, const CodingContext& context, const CodingPathNode* path);
    static SessionCommandAction decode(const JsonReader& reader);
};

} // namespace quillmar
