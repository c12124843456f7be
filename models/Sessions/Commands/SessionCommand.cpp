/*
 * Turns session commands into JSON and back. Encoding visits the action's variant, writes the kind
 * text and hands the payload to the matching `writeMembers` overload. Decoding looks the kind up
 * in a table generated from the same variant and calls that row's `readMembers` specialization,
 * which returns the case or `Unknown`. A new case with a kind therefore needs a writer, a reader
 * and a new count in the assertion below the table. Writers and readers must agree on member
 * names, since nothing here compares them.
 */
#include "models/Sessions/Commands/SessionCommand.h"

#include "models/Coding/Text.h"
#include "models/Sessions/SharedContext.h"

#include <array>

namespace quillmar {

namespace {

using Action = SessionCommandAction;

// Member names of the flat form.
constexpr QStringView kKindKey = u"kind";
// These names are shared by writers and readers. The members named by literals further down are
// spelled once in a writer and once in a reader, so a rename has to change both.
constexpr QStringView kTaskIDKey = u"taskID";
constexpr QStringView kParentIDKey = u"parentID";
constexpr QStringView kNameKey = u"name";

// ---------------------------------------------------------------------------------------
// Writing: each case writes its own members; "kind" is written by the caller.

void writeMembers(const Action::Rename& a, JsonObjectWriter& out) { out.write(kNameKey, a.name); }
// The session's status travels as "status", while a task's status travels as "taskStatus".
void writeMembers(const Action::SetStatus& a, JsonObjectWriter& out) { out.write(u"status", a.status); }
void writeMembers(const Action::SetVariable& a, JsonObjectWriter& out)
{
    out.write(u"key", a.key);
    out.write(u"value", a.value);
}
void writeMembers(const Action::RemoveVariable& a, JsonObjectWriter& out) { out.write(u"key", a.key); }
// Cases without members still need an overload, because `encode` calls `writeMembers` for each
// case that has a kind. The result is just {"kind":"delete"}.
void writeMembers(const Action::Delete&, JsonObjectWriter&) {}
void writeMembers(const Action::CreateSession& a, JsonObjectWriter& out) { out.write(kNameKey, a.name); }
void writeMembers(const Action::TaskPlan& a, JsonObjectWriter& out) { out.write(kTaskIDKey, a.taskID); }
void writeMembers(const Action::AttachWorkflow& a, JsonObjectWriter& out)
{
    out.write(kNameKey, a.name);
    out.write(u"rawURL", a.rawURL);
}
void writeMembers(const Action::TaskCreate& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(kParentIDKey, a.parentID);
    out.write(kNameKey, a.name);
}
void writeMembers(const Action::TaskRename& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(kNameKey, a.name);
}
void writeMembers(const Action::TaskSetIntent& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"intent", a.intent);
}
void writeMembers(const Action::TaskSetStatus& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"taskStatus", a.status);
}
void writeMembers(const Action::TaskSetExecutor& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"executor", a.executor);
}
void writeMembers(const Action::TaskSetJob& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"jobID", a.jobID);
    out.write(u"contractID", a.contractID);
}
void writeMembers(const Action::TaskAttach& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"itemID", a.itemID);
}
void writeMembers(const Action::TaskSetRuntime& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    // The preference is sent as its short text, which the reader hands to `parseShortForm`; the
    // two must stay inverses of each other.
    out.write(u"runtime", a.preference.shortForm());
}
void writeMembers(const Action::TaskReschedule& a, JsonObjectWriter& out)
{
    out.write(kTaskIDKey, a.taskID);
    out.write(u"schedule", a.schedule);
}
void writeMembers(const Action::TaskReorder& a, JsonObjectWriter& out)
{
    out.write(kParentIDKey, a.parentID);
    out.write(u"children", a.children);
}
void writeMembers(const Action::TaskDelete& a, JsonObjectWriter& out) { out.write(kTaskIDKey, a.taskID); }
void writeMembers(const Action::TaskRun& a, JsonObjectWriter& out) { out.write(kTaskIDKey, a.taskID); }
void writeMembers(const Action::MoveSession& a, JsonObjectWriter& out) { out.write(u"targetHostID", a.targetHostID); }
void writeMembers(const Action::SetAuthority& a, JsonObjectWriter& out)
{
    out.write(u"targetMachineID", a.targetMachineID);
    out.write(u"rootEndorsement", a.rootEndorsement);
}
void writeMembers(const Action::Handoff& a, JsonObjectWriter& out)
{
    // "runtime" also names a member of TaskSetRuntime. The two do not clash, because the kind
    // selects the reader before any member is read.
    out.write(u"workerID", a.workerID);
    // The agent travels under "runtime".
    out.write(u"runtime", a.agent);
    // The encoded object carries the credentials too, so the rule against logging an action covers
    // its JSON as well.
    out.write(u"credentials", a.credentials);
}
void writeMembers(const Action::SetHandoffPolicy& a, JsonObjectWriter& out)
{
    out.write(u"handoffMode", a.mode);
    out.write(u"handoffFallback", a.fallback);
    out.write(u"handoffReturn", a.returnWhenReset);
}
void writeMembers(const Action::SetMemoryPreference& a, JsonObjectWriter& out)
{
    out.write(u"memoryPreference", a.preference);
}
// The list is written as held; `SharedContext::normalize` is applied on the reading side only.
void writeMembers(const Action::SetSharedContext& a, JsonObjectWriter& out) { out.write(u"alsoKnows", a.alsoKnows); }
// The field has a trailing underscore because `template` is a C++ keyword; the JSON member is
// plain "template".
void writeMembers(const Action::RestyleDocument& a, JsonObjectWriter& out) { out.write(u"template", a.template_); }
void writeMembers(const Action::TrackerSync&, JsonObjectWriter&) {}
void writeMembers(const Action::MarkMessagePortable& a, JsonObjectWriter& out)
{
    out.write(u"messageID", a.messageID);
    out.write(u"portable", a.portable);
}

// ---------------------------------------------------------------------------------------
// Reading: each case reads its members in payload order and may stop early with Unknown;
// a member it never reads cannot make decoding fail.

template <typename Case>
Action readMembers(const JsonObjectReader& in);

// A missing text becomes an empty string, so a rename without "name" decodes as Rename with an
// empty name and not as `Unknown`. A value of the wrong JSON type still fails.
QString textOrEmpty(const JsonObjectReader& in, QStringView key) { return in.defaulted<QString>(key, QString()); }

// Missing, null, or blank after trimming white space and line breaks: none.
std::optional<QString> trimmedText(const JsonObjectReader& in, QStringView key)
{
    const auto raw = in.optional<QString>(key);
    if (!raw)
        return std::nullopt;
    // Callers get the trimmed text, not the raw one: " m1 " yields "m1", and a text of blanks
    // alone yields none.
    QString value = text::trimmed(*raw);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// All readers share one signature, so the case is chosen by template argument and not by overload.
// The primary template is only declared, which means a case with a kind but no specialization does
// not build.
template <>
Action readMembers<Action::Rename>(const JsonObjectReader& in)
{
    return Action::Rename{textOrEmpty(in, kNameKey)};
}
template <>
Action readMembers<Action::SetStatus>(const JsonObjectReader& in)
{
    // `active` is the fallback passed to `enumeration`; this reader has no path that returns
    // `Unknown`.
    return Action::SetStatus{in.enumeration(u"status", WorkSessionStatus::active)};
}
template <>
Action readMembers<Action::SetVariable>(const JsonObjectReader& in)
{
    QString key = textOrEmpty(in, u"key");
    return Action::SetVariable{std::move(key), textOrEmpty(in, u"value")};
}
template <>
Action readMembers<Action::RemoveVariable>(const JsonObjectReader& in)
{
    return Action::RemoveVariable{textOrEmpty(in, u"key")};
}
template <>
Action readMembers<Action::Delete>(const JsonObjectReader&)
{
    return Action::Delete{};
}
template <>
Action readMembers<Action::CreateSession>(const JsonObjectReader& in)
{
    return Action::CreateSession{textOrEmpty(in, kNameKey)};
}
template <>
Action readMembers<Action::TaskPlan>(const JsonObjectReader& in)
{
    // A missing task id fails the decoding instead of giving `Unknown`. The same holds for the
    // other task actions except TaskReorder, which has no task id of its own.
    return Action::TaskPlan{in.required<WorkTaskID>(kTaskIDKey)};
}
template <>
Action readMembers<Action::AttachWorkflow>(const JsonObjectReader& in)
{
    QString name = textOrEmpty(in, kNameKey);
    return Action::AttachWorkflow{std::move(name), textOrEmpty(in, u"rawURL")};
}
template <>
Action readMembers<Action::TaskCreate>(const JsonObjectReader& in)
{
    Action::TaskCreate action;
    action.taskID = in.required<WorkTaskID>(kTaskIDKey);
    // Without a parent the task goes to the top of the tree, so leaving the member out is a valid
    // request and not an error.
    action.parentID = in.optional<WorkTaskID>(kParentIDKey);
    action.name = textOrEmpty(in, kNameKey);
    return action;
}
template <>
Action readMembers<Action::TaskRename>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    return Action::TaskRename{taskID, textOrEmpty(in, kNameKey)};
}
template <>
Action readMembers<Action::TaskSetIntent>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    // Leaving "intent" out is meaningful: none clears the intent. The text is not trimmed here.
    return Action::TaskSetIntent{taskID, in.optional<QString>(u"intent")};
}
template <>
Action readMembers<Action::TaskSetStatus>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    return Action::TaskSetStatus{taskID, in.enumeration(u"taskStatus", WorkTaskStatus::draft)};
}
template <>
Action readMembers<Action::TaskSetExecutor>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    return Action::TaskSetExecutor{taskID, in.optional<JobExecutor>(u"executor")};
}
template <>
Action readMembers<Action::TaskSetJob>(const JsonObjectReader& in)
{
    Action::TaskSetJob action;
    action.taskID = in.required<WorkTaskID>(kTaskIDKey);
    // A missing job id gives an empty string and still a TaskSetJob, whereas a missing contract id
    // stays distinguishable as none.
    action.jobID = textOrEmpty(in, u"jobID");
    action.contractID = in.optional<QString>(u"contractID");
    return action;
}
template <>
Action readMembers<Action::TaskAttach>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    // The item id is required like the task id, so leaving it out fails the decoding; compare
    // MarkMessagePortable, where a missing id gives `Unknown`.
    return Action::TaskAttach{taskID, in.required<QUuid>(u"itemID")};
}
template <>
Action readMembers<Action::TaskSetRuntime>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    // Stays none when "runtime" is absent or `parseShortForm` yields none. Both end as the
    // automatic preference, so the action remains a TaskSetRuntime.
    std::optional<RuntimePreference> preference;
    if (const auto shortForm = in.optional<QString>(u"runtime"))
        preference = RuntimePreference::parseShortForm(*shortForm);
    return Action::TaskSetRuntime{taskID, preference.value_or(RuntimePreference::automatic())};
}
template <>
Action readMembers<Action::TaskReschedule>(const JsonObjectReader& in)
{
    const auto taskID = in.required<WorkTaskID>(kTaskIDKey);
    // No schedule means clear the existing one, as with the intent and the executor.
    return Action::TaskReschedule{taskID, in.optional<TaskSchedule>(u"schedule")};
}
template <>
Action readMembers<Action::TaskReorder>(const JsonObjectReader& in)
{
    Action::TaskReorder action;
    // None selects the top-level tasks. A missing "children" becomes an empty list, so neither
    // member is needed for decoding to succeed.
    action.parentID = in.optional<WorkTaskID>(kParentIDKey);
    action.children = in.defaulted<QList<WorkTaskID>>(u"children", {});
    return action;
}
template <>
Action readMembers<Action::TaskDelete>(const JsonObjectReader& in)
{
    return Action::TaskDelete{in.required<WorkTaskID>(kTaskIDKey)};
}
template <>
Action readMembers<Action::TaskRun>(const JsonObjectReader& in)
{
    return Action::TaskRun{in.required<WorkTaskID>(kTaskIDKey)};
}
template <>
Action readMembers<Action::MoveSession>(const JsonObjectReader& in)
{
    return Action::MoveSession{textOrEmpty(in, u"targetHostID")};
}
template <>
Action readMembers<Action::SetAuthority>(const JsonObjectReader& in)
{
    // With a blank machine id the function returns before "rootEndorsement" is read, so a badly
    // typed endorsement cannot make that command fail.
    auto machine = trimmedText(in, u"targetMachineID");
    if (!machine)
        return Action::Unknown{};
    return Action::SetAuthority{std::move(*machine), in.optional<QByteArray>(u"rootEndorsement")};
}
template <>
Action readMembers<Action::Handoff>(const JsonObjectReader& in)
{
    // The agent is checked first: if it is blank the result is `Unknown` and a malformed worker id
    // goes unnoticed. Once the agent is present, a missing worker id gives `Unknown`, but a
    // malformed one fails the decoding.
    auto agent = trimmedText(in, u"runtime");
    if (!agent)
        return Action::Unknown{};
    const auto workerID = in.optional<WorkerID>(u"workerID");
    if (!workerID)
        return Action::Unknown{};
    // Absent credentials stay none instead of becoming an empty map. `supervisorRefusal` treats
    // the two alike.
    return Action::Handoff{*workerID, std::move(*agent), in.optional<StringMap>(u"credentials")};
}
template <>
Action readMembers<Action::SetHandoffPolicy>(const JsonObjectReader& in)
{
    const QString mode = text::trimmed(in.defaulted<QString>(u"handoffMode", QString()));
    // The comparison is exact after trimming: " ask " is accepted as "ask", "Ask" gives `Unknown`,
    // and so does a missing mode. A new mode must be added here too, or it will decode as
    // `Unknown`.
    if (mode != u"off" && mode != u"ask" && mode != u"auto")
        return Action::Unknown{};
    QStringList fallback;
    // Blank entries are dropped, and the rest keep their order and any duplicates: ["a", " ", "b
    // "] becomes ["a", "b"].
    for (const QString& entry : in.defaulted<QList<QString>>(u"handoffFallback", {})) {
        QString agent = text::trimmed(entry);
        if (!agent.isEmpty())
            fallback.append(std::move(agent));
    }
    return Action::SetHandoffPolicy{mode, std::move(fallback), in.defaulted<bool>(u"handoffReturn", false)};
}
template <>
Action readMembers<Action::SetMemoryPreference>(const JsonObjectReader& in)
{
    const QString preference = text::trimmed(in.defaulted<QString>(u"memoryPreference", QString()));
    // The four texts repeat the enumerators of MemoryPreference and must follow them. Unlike
    // `memoryPreferenceFrom`, which falls back to `both`, an unrecognized or missing value gives
    // `Unknown`, so a misspelled choice does not turn into a request for `both`.
    if (preference != u"off" && preference != u"session" && preference != u"solution" && preference != u"both")
        return Action::Unknown{};
    return Action::SetMemoryPreference{preference};
}
template <>
Action readMembers<Action::SetSharedContext>(const JsonObjectReader& in)
{
    // A missing list is normalized as an empty one and still gives a SetSharedContext.
    return Action::SetSharedContext{SharedContext::normalize(in.defaulted<QList<QString>>(u"alsoKnows", {}), std::nullopt)};
}
template <>
Action readMembers<Action::RestyleDocument>(const JsonObjectReader& in)
{
    auto name = in.optional<QString>(u"template");
    // The name is taken exactly as sent, without trimming; only a missing, null or empty one is
    // rejected.
    if (!name || name->isEmpty())
        return Action::Unknown{};
    return Action::RestyleDocument{std::move(*name)};
}
template <>
Action readMembers<Action::TrackerSync>(const JsonObjectReader&)
{
    return Action::TrackerSync{};
}
template <>
Action readMembers<Action::MarkMessagePortable>(const JsonObjectReader& in)
{
    const auto messageID = in.optional<QUuid>(u"messageID");
    if (!messageID)
        return Action::Unknown{};
    // A missing flag means true, matching the field's default, so a message id alone marks the
    // message as portable.
    return Action::MarkMessagePortable{*messageID, in.defaulted<bool>(u"portable", true)};
}

// ---------------------------------------------------------------------------------------
// The table of kinds: one row per case that has a kind text, in case order.

struct ActionKindRow {
    // Views the case's static `kKind` literal, which lives as long as the program, so the row
    // needs no copy of the text.
    std::u16string_view kind;
    Action (*read)(const JsonObjectReader&);
};

// The table, `kind()` and `encode` all use this test to skip `Unknown`. It has to be evaluated at
// compile time, because `Unknown` has no `kKind` to name.
template <typename Case>
constexpr bool kHasKind = !std::is_same_v<Case, Action::Unknown>;

// The pointer parameter exists only to deduce the variant's cases; it is not dereferenced, so the
// caller can pass null.
template <typename... Cases>
constexpr auto makeKindTable(std::variant<Cases...>*)
{
    // Adds 1 for each case with a kind and 0 for `Unknown`: 30 alternatives give 29 rows.
    constexpr std::size_t count = (std::size_t{0} + ... + (kHasKind<Cases> ? 1 : 0));
    std::array<ActionKindRow, count> rows{};
    std::size_t at = 0;
    (
        [&] {
            // The comma fold runs these lambdas from left to right, and `at` advances only for
            // cases that are kept. Rename lands in row 0 and MarkMessagePortable in row 28, which
            // fills the array exactly.
            if constexpr (kHasKind<Cases>)
                rows[at++] = ActionKindRow{Cases::kKind, &readMembers<Cases>};
        }(),
        ...);
    return rows;
}

const auto kActionKinds = makeKindTable(static_cast<Action::Value*>(nullptr));
// Adding or removing a case with a kind stops the build here until the number is changed, a prompt
// to check its writer and reader as well.
static_assert(std::tuple_size_v<decltype(kActionKinds)> == 29);

} // namespace

// A default-constructed command therefore holds an action that encodes as an empty object.
SessionCommandAction::SessionCommandAction() : m_value(Unknown{}) {}
SessionCommandAction::SessionCommandAction(const SessionCommandAction& other) = default;
SessionCommandAction::SessionCommandAction(SessionCommandAction&& other) noexcept = default;
SessionCommandAction& SessionCommandAction::operator=(const SessionCommandAction& other) = default;
SessionCommandAction& SessionCommandAction::operator=(SessionCommandAction&& other) noexcept = default;
SessionCommandAction::~SessionCommandAction() = default;

std::optional<QString> SessionCommandAction::kind() const
{
    // The lambda names its return type because one branch yields a QString and the other
    // `nullopt`.
    return std::visit(
        [](const auto& action) -> std::optional<QString> {
            using Case = std::decay_t<decltype(action)>;
            if constexpr (kHasKind<Case>)
                return textView(Case::kKind).toString();
            else
                return std::nullopt;
        },
        m_value);
}

// Rename with the name "A" becomes {"kind":"rename","name":"A"}. `Unknown` writes nothing, and the
// resulting {} decodes to `Unknown` again. An action that was not recognized on arrival is thus
// not preserved: encoding it again loses its original kind and members.
QJsonValue Codec<SessionCommandAction>::encode(const SessionCommandAction& action, const CodingContext& context,
                                               const CodingPathNode* path)
{
    JsonObjectWriter out(context, path);
    std::visit(
        [&out](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (kHasKind<Case>) {
                out.write(kKindKey, textView(Case::kKind).toString());
                writeMembers(payload, out);
            }
        },
        action.value());
    return out.take();
}

SessionCommandAction Codec<SessionCommandAction>::decode(const JsonReader& reader)
{
    const JsonObjectReader in = reader.object();
    const auto kind = in.optional<QString>(kKindKey);
    // This is also the path taken by the empty object that `Unknown` encodes to.
    if (!kind)
        return SessionCommandAction::Unknown{};
    for (const ActionKindRow& row : kActionKinds) {
        // Matching is exact, so "Rename" does not find "rename". The first matching row wins,
        // which requires the kind texts to be distinct.
        if (textView(row.kind) == *kind)
            return row.read(in);
    }
    // The members of an unrecognized kind are not read, so their types cannot make decoding fail.
    return SessionCommandAction::Unknown{};
}

void SessionCommand::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    // The action stays a nested object: {"sessionID": …, "action": {"kind":"delete"}}.
    out.write(u"action", action);
}

SessionCommand SessionCommand::decode(const JsonObjectReader& in)
{
    SessionCommand command;
    command.sessionID = in.required<WorkSessionID>(u"sessionID");
    // The "action" member must be present, but an object with an unrecognized kind satisfies that.
    // Successful decoding can therefore still yield `Unknown`, and callers have to handle it.
    command.action = in.required<SessionCommandAction>(u"action");
    return command;
}

} // namespace quillmar
