#pragma once
// An automation: a standing rule of the user's that starts one job on a worker when an
// event matching its trigger and conditions arrives or its schedule falls due, within a
// rate limit and a concurrency limit, and then applies its result handlers in order.
//
// These are plain values. The automation engine keeps them as JSON in its database, the
// phone link carries them, and every automation template embeds one. Their decoding is
// strict: every required key must be there (a missing list is an error, not an empty one),
// enumeration strings and one-key objects must be exact, and a nested failure fails the
// whole automation. Nothing evaluates the rules here; that is the engine's work.
//
// `Trigger::webhookToken` is a secret: these records have no printer, and no code writes
// a trigger or an automation to a log.

#include "models/Automation/JSONValue.h"
#include "models/Automation/RuntimePreference.h"
#include "models/Automation/ScheduleSpec.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/SessionPlan.h"
#include "models/Skills/Skill.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

struct Flow;

QUILLMAR_ENUM(AutomationStatus, running, waiting, disabled, error)

// Which events an automation hears.
struct Trigger {
    // The event type that fires it; "*" for every type.
    QString eventType;
    // A pattern the event's source must match ("*" any run, "?" any one character);
    // absent: any source.
    std::optional<QString> sourceGlob;
    // For webhook automations: the token a call must present. A secret.
    std::optional<QString> webhookToken;

    Trigger() = default;
    Trigger(QString eventType, std::optional<QString> sourceGlob, std::optional<QString> webhookToken)
        : eventType(std::move(eventType)), sourceGlob(std::move(sourceGlob)), webhookToken(std::move(webhookToken))
    {
    }

    void encode(JsonObjectWriter& out) const;
    static Trigger decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(Trigger, eventType, sourceGlob, webhookToken)
};

// A tree of tests on a subject (an event, or a run's structured output).
struct Condition {
    QUILLMAR_NESTED_ENUM(Op, eq, neq, gt, gte, lt, lte, contains, matches)

    // The value at the dot-separated `path` compared with `value` by `op`.
    struct Field {
        static constexpr std::u16string_view kCaseName = u"field";
        QString path;
        Op op = Op::eq;
        JSONValue value;
        void encode(JsonObjectWriter& out) const;
        static Field decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Field, path, op, value)
    };
    // Every member holds (an empty list holds).
    struct AllOf {
        static constexpr std::u16string_view kCaseName = u"allOf";
        QList<Condition> members;
        void encode(JsonObjectWriter& out) const;
        static AllOf decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(AllOf, members)
    };
    // At least one member holds.
    struct AnyOf {
        static constexpr std::u16string_view kCaseName = u"anyOf";
        QList<Condition> members;
        void encode(JsonObjectWriter& out) const;
        static AnyOf decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(AnyOf, members)
    };
    // The member does not hold. Held in a one-element list so the tree needs no pointers.
    struct Not {
        static constexpr std::u16string_view kCaseName = u"not";
        explicit Not(Condition member);
        [[nodiscard]] const Condition& member() const { return m_member.front(); }
        void encode(JsonObjectWriter& out) const;
        static Not decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Not, m_member)

    private:
        QList<Condition> m_member;
    };

    using Value = std::variant<Field, AllOf, AnyOf, Not>;
    Value value;

    // Out of line (Automation.cpp): copying, moving or destroying the variant builds a chain per
    // case, which every includer would otherwise build. A condition has no default: its first
    // case's operand is only built from what the case names.
    Condition(Value value) noexcept; // NOLINT: a case is a condition
    Condition(const Condition& other);
    Condition(Condition&& other) noexcept;
    Condition& operator=(const Condition& other);
    Condition& operator=(Condition&& other) noexcept;
    ~Condition();


    [[nodiscard]] static Condition field(QString path, Op op, JSONValue value);
    [[nodiscard]] static Condition allOf(QList<Condition> members);
    [[nodiscard]] static Condition anyOf(QList<Condition> members);
    [[nodiscard]] static Condition negation(Condition member);

    QUILLMAR_RECORD_FIELDS(Condition, value)
};

// What a run starts.
struct AutomationAction {
    // The solution the job belongs to; empty when there is none.
    QString solutionID;
    QString jobID;
    QString jobName;
    WorkerRecipe recipe;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    QStringList connectorIDs;
    // The worker's prompt; "{{path}}" placeholders are filled from the event.
    std::optional<QString> promptTemplate;
    // A workflow machine the run executes.
    std::optional<QString> machineID;
    // The run's deadline is its start plus this many seconds; absent: none. Not an
    // initialiser parameter: set by assignment.
    std::optional<double> maxRuntimeSeconds;
    std::optional<SessionPlan> plan;

    AutomationAction() = default;
    AutomationAction(QString solutionID, QString jobID, QString jobName, WorkerRecipe recipe,
                     QList<MCPServer> mcpServers, QList<Skill> skills, QStringList connectorIDs,
                     std::optional<QString> promptTemplate, std::optional<QString> machineID,
                     std::optional<SessionPlan> plan);

    // Out of line (Automation.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees an action.
    AutomationAction(const AutomationAction& other);
    AutomationAction(AutomationAction&& other) noexcept;
    AutomationAction& operator=(const AutomationAction& other);
    AutomationAction& operator=(AutomationAction&& other) noexcept;
    ~AutomationAction();

    // The action that runs a saved flow: its first step as the job, and all its steps as
    // the plan when there is more than one. None for a flow without steps.
    [[nodiscard]] static std::optional<AutomationAction> fromFlow(const Flow& flow);

    void encode(JsonObjectWriter& out) const;
    static AutomationAction decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(AutomationAction, solutionID, jobID, jobName, recipe, mcpServers, skills, connectorIDs,
                           promptTemplate, machineID, maxRuntimeSeconds, plan)
};

// How often an automation may be admitted.
struct RateLimit {
    // Events admitted within any 60 seconds; 0 or less: no limit.
    qint64 maxPerMinute = 0;
    // An event whose dedupe key was admitted less than this many seconds ago is refused;
    // 0 or less: no deduplication.
    qint64 dedupeWindowSeconds = 0;
    // The path of the event value that is the dedupe key; absent: the event's id.
    std::optional<QString> dedupeKeyPath;

    void encode(JsonObjectWriter& out) const;
    static RateLimit decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(RateLimit, maxPerMinute, dedupeWindowSeconds, dedupeKeyPath)
};

// How many runs of one automation may be in flight together.
struct Concurrency {
    // One at a time.
    struct Serialize {
        static constexpr std::u16string_view kCaseName = u"serialize";
        void encode(JsonObjectWriter& out) const;
        static Serialize decode(const JsonObjectReader& in);
        friend bool operator==(Serialize, Serialize) { return true; }
        friend size_t qHash(Serialize, size_t seed = 0) { return seed; }
    };
    // Up to `max` at once (below 2 allows one).
    struct Parallel {
        static constexpr std::u16string_view kCaseName = u"parallel";
        qint64 max = 1;
        void encode(JsonObjectWriter& out) const;
        static Parallel decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Parallel, max)
    };

    using Value = std::variant<Serialize, Parallel>;
    Value value;

    [[nodiscard]] static Concurrency serialize() { return Concurrency{Serialize{}}; }
    [[nodiscard]] static Concurrency parallel(qint64 max) { return Concurrency{Parallel{max}}; }

    QUILLMAR_RECORD_FIELDS(Concurrency, value)
};

// What is done with a finished run's result. A handler with a condition applies only when
// the condition holds on the run's structured output.
struct ResultHandler {
    // A notification titled `title`, else the automation's name and " finished".
    struct Notify {
        static constexpr std::u16string_view kCaseName = u"notify";
        std::optional<QString> title;
        std::optional<Condition> condition;
        void encode(JsonObjectWriter& out) const;
        static Notify decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Notify, title, condition)
    };
    // The result goes to the user for approval; declined, the later handlers are skipped.
    struct RequireApproval {
        static constexpr std::u16string_view kCaseName = u"requireApproval";
        std::optional<Condition> condition;
        void encode(JsonObjectWriter& out) const;
        static RequireApproval decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(RequireApproval, condition)
    };
    // The result is written into a knowledge note.
    struct WriteKnowledge {
        static constexpr std::u16string_view kCaseName = u"writeKnowledge";
        void encode(JsonObjectWriter& out) const;
        static WriteKnowledge decode(const JsonObjectReader& in);
        friend bool operator==(WriteKnowledge, WriteKnowledge) { return true; }
        friend size_t qHash(WriteKnowledge, size_t seed = 0) { return seed; }
    };

    using Value = std::variant<Notify, RequireApproval, WriteKnowledge>;
    Value value;

    // Out of line (Automation.cpp): copying, moving or destroying the variant builds a chain per
    // case, which every includer would otherwise build.
    ResultHandler();
    ResultHandler(Value value) noexcept; // NOLINT: a case is a resultHandler
    ResultHandler(const ResultHandler& other);
    ResultHandler(ResultHandler&& other) noexcept;
    ResultHandler& operator=(const ResultHandler& other);
    ResultHandler& operator=(ResultHandler&& other) noexcept;
    ~ResultHandler();

    [[nodiscard]] static ResultHandler notify(std::optional<QString> title, std::optional<Condition> condition);
    [[nodiscard]] static ResultHandler requireApproval(std::optional<Condition> condition);
    [[nodiscard]] static ResultHandler writeKnowledge();

    QUILLMAR_RECORD_FIELDS(ResultHandler, value)
};

// The rule itself, identified by `id`.
struct Automation {
    // The source target that stands for the Tossbin drop zone in a folder-watching trigger.
    static constexpr QStringView tossbinTarget = u"tossbin:";

    QString id;
    QString name;
    bool enabled = true;
    Trigger trigger;
    // All must hold for an event to fire the automation.
    QList<Condition> conditions;
    std::optional<ScheduleSpec> schedule;
    AutomationAction action;
    RuntimePreference runtime;
    QList<ResultHandler> resultHandlers;
    RateLimit rateLimit;
    Concurrency concurrency;
    // Kept by the automation engine.
    AutomationStatus status = AutomationStatus::waiting;
    std::optional<Date> lastRunAt;
    std::optional<QString> lastError;

    Automation() = default;
    Automation(QString id, QString name, bool enabled, Trigger trigger, QList<Condition> conditions,
               std::optional<ScheduleSpec> schedule, AutomationAction action, RuntimePreference runtime,
               QList<ResultHandler> resultHandlers, RateLimit rateLimit, Concurrency concurrency,
               AutomationStatus status, std::optional<Date> lastRunAt, std::optional<QString> lastError);

    // Out of line (Automation.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees an automation.
    Automation(const Automation& other);
    Automation(Automation&& other) noexcept;
    Automation& operator=(const Automation& other);
    Automation& operator=(Automation&& other) noexcept;
    ~Automation();

    void encode(JsonObjectWriter& out) const;
    static Automation decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(Automation, id, name, enabled, trigger, conditions, schedule, action, runtime,
                           resultHandlers, rateLimit, concurrency, status, lastRunAt, lastError)
};

} // namespace quillmar
