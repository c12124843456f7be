#pragma once
// A workflow machine: a declarative state machine that drives one automation run through
// agent or command jobs, human checks, approvals and timers to an outcome. Machines arrive
// as JSON from the downloaded catalog, the application's machine index and the built-in
// catalog, so reading is tolerant: once the top level is an object nothing below it fails,
// and every member that is missing or of the wrong kind falls back to its default. The
// validator, not the reader, tells the user what is wrong with a machine.
//
// The writer produces one canonical form; writing then reading gives back an equal
// machine, except that a command executor with an empty command reads back as an agent.
//
// Immutable values: copies are independent and may be handed between threads freely.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Workflow/WorkflowEvent.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

struct WorkflowRunFacts;

// How a run that ends in a final state ends.
QUILLMAR_ENUM(WorkflowOutcome, done, cancelled)

// A named constant of a machine's context, for guards to refer to. Written as the plain
// JSON value; read as a boolean, else a number, else a string, and anything else (object,
// array, null) as the empty string.
class WorkflowConstant {
public:
    // Out of line (WorkflowMachine.cpp): building, copying, moving or destroying the variant
    // builds a chain per case, which every includer of a machine would otherwise build.
    // The number 0.
    WorkflowConstant();
    WorkflowConstant(const WorkflowConstant& other);
    WorkflowConstant(WorkflowConstant&& other) noexcept;
    WorkflowConstant& operator=(const WorkflowConstant& other);
    WorkflowConstant& operator=(WorkflowConstant&& other) noexcept;
    ~WorkflowConstant();

    [[nodiscard]] static WorkflowConstant number(double value);
    [[nodiscard]] static WorkflowConstant boolean(bool value);
    [[nodiscard]] static WorkflowConstant string(QString value);

    [[nodiscard]] const std::variant<double, bool, QString>& value() const { return m_value; }

    // As a guard operand: a number itself, a boolean as 1 or 0, a string read as a number by
    // the guard language's rule (none when it is not one).
    [[nodiscard]] std::optional<double> numericValue() const;

    QUILLMAR_RECORD_FIELDS(WorkflowConstant, m_value)

private:
    explicit WorkflowConstant(std::variant<double, bool, QString> value);

    std::variant<double, bool, QString> m_value;
};

template <>
struct Codec<WorkflowConstant> {
    static QStringView typeName() { return u"JSON"; }
    // Throws EncodingError for a number that has no JSON form.
    static QJsonValue encode(const WorkflowConstant& value, const CodingContext& context, const CodingPathNode* path);
    static WorkflowConstant decode(const JsonReader& reader);
};

struct WorkflowMachine {
    // One edge: the state to move to, and the guard text that must hold (absent or blank:
    // the edge always applies).
    struct Transition {
        QString target;
        std::optional<QString> guardExpression;

        // A JSON string is a target without guard; an object gives "target" (a string, else
        // empty) and the guard from "guard", else from "cond", when it is a string. Anything
        // else is no transition.
        [[nodiscard]] static std::optional<Transition> read(const QJsonValue& json);

        QUILLMAR_RECORD_FIELDS(Transition, target, guardExpression)
    };

    // The step run on entering a state. Without an executor it is a human step, answered by
    // a person instead of a job.
    struct Invoke {
        std::optional<JobExecutor> executor;
        // The prompt or question; its "{{…}}" placeholders are filled in by the runner.
        std::optional<QString> promptTemplate;
        std::optional<RuntimePreference> runtime;

        [[nodiscard]] bool isHuman() const { return !executor; }

        void encode(JsonObjectWriter& out) const;
        static Invoke decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Invoke, executor, promptTemplate, runtime)
    };

    struct Timer {
        qint64 delay = 0; // whole seconds
        QString target;
        friend bool operator==(const Timer&, const Timer&) = default;
    };

    struct State {
        // Absent for states that only wait (for a person, an approval or a timer) and for
        // final states.
        std::optional<Invoke> invoke;
        // Edges by event raw text; the edges of one event keep their written order, which is
        // their priority. Names are kept as written, known events or not.
        QMap<QString, QList<Transition>> on;
        // Delay in whole seconds → target state id.
        QMap<qint64, QString> after;
        bool isFinal = false;
        // A final state without one ends the run as done.
        std::optional<WorkflowOutcome> outcome;

        // The timer with the smallest delay: the only one that is ever armed.
        [[nodiscard]] std::optional<Timer> firstTimer() const;

        void encode(JsonObjectWriter& out) const;
        static State decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(State, invoke, on, after, isFinal, outcome)
    };

    QString id;
    QString name;
    // The version of the notation; this build understands 1.
    qint64 schemaVersion = 1;
    QString initial;
    QMap<QString, WorkflowConstant> context;
    QMap<QString, State> states;

    WorkflowMachine() = default;
    WorkflowMachine(QString id, QString name, QString initial, QMap<QString, State> states,
                    QMap<QString, WorkflowConstant> context = {}, qint64 schemaVersion = 1)
        : id(std::move(id)), name(std::move(name)), schemaVersion(schemaVersion), initial(std::move(initial)),
          context(std::move(context)), states(std::move(states))
    {
    }

    // The states a breadth-first walk from `initial` meets: from each state, the targets of
    // its edges (events in text order, each event's edges in written order), then those of
    // its timers by delay; guards play no part. Empty when `initial` names no state.
    [[nodiscard]] QStringList reachableStates() const;
    // Every state id once: `reachableStates`, then the others in text order.
    [[nodiscard]] QStringList stateOrder() const;
    // The first state in `stateOrder` that is final with outcome cancelled.
    [[nodiscard]] std::optional<QString> cancelState() const;

    // The numeric value of the context constant `key`; none when there is no such constant
    // or it is a text that is not a number.
    [[nodiscard]] std::optional<double> contextNumber(const QString& key) const;

    // The transition rule: the edge `event` takes from the state `from`, given the run's
    // facts and the entry count of that state. "run.cancelled" leads to the cancel state (or
    // back to `from` when there is none), "timer.fired" follows the first timer; any other
    // event takes its first edge whose guard parses and holds and whose target is a state.
    // None from a final or unknown state, or when no edge qualifies.
    [[nodiscard]] std::optional<Transition> nextTransition(const QString& from, WorkflowEvent event,
                                                           const WorkflowRunFacts& facts, qint64 attempts) const;

    // The order every listing of ids and event names here uses: by code point, so texts
    // beyond the Basic Multilingual Plane sort after every text within it.
    [[nodiscard]] static bool textLess(QStringView a, QStringView b);
    [[nodiscard]] static QStringList inTextOrder(QStringList texts);

    // What identifies this definition: SHA-256 of its canonical JSON (compact, keys sorted at
    // every depth), as 64 lower-case hexadecimal digits; the machine's `id` when it cannot be
    // written (a context number that has no JSON form). Equal definitions hash equal whatever
    // order their source text had, so a suspended run is resumed only on the definition it
    // started with.
    [[nodiscard]] QString contentHash() const;

    void encode(JsonObjectWriter& out) const;
    // Fails only when the value is not an object.
    static WorkflowMachine decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkflowMachine, id, name, schemaVersion, initial, context, states)
};

template <>
struct Codec<WorkflowMachine::Transition> {
    static QStringView typeName() { return u"Dictionary"; }
    // Always an object: "target", and "guard" when there is one.
    static QJsonValue encode(const WorkflowMachine::Transition& value, const CodingContext& context,
                             const CodingPathNode* path);
    // Fails as a type mismatch for a value that `Transition::read` cannot read.
    static WorkflowMachine::Transition decode(const JsonReader& reader);
};

} // namespace quillmar
