#pragma once
// The guard language that decides between the edges of one event, and the facts about a
// run that guards see. A machine carries its guards as text; they are parsed when an edge
// is considered. A guard is "always" or one call with exactly one argument:
//
//     attemptsBelow(maxRetries)   artifactsAtLeast(1)   costBelowUSD(0.5)
//     elapsedBelow(60)            runtimeAvailable(container)
//
// Pure functions; any thread may call them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workflow/WorkflowMachine.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar {

// What is known about a run when an event arrives; each journal entry keeps the facts it was
// applied with, so a replay takes the same guard decisions.
struct WorkflowRunFacts {
    qint64 artifactCount = 0;
    double costUSD = 0;
    double elapsedSeconds = 0;
    // The runtimes found available when the last step was dispatched.
    QSet<QString> availableRuntimes;

    void encode(JsonObjectWriter& out) const;
    // Each member on its own: a missing or unreadable one reads as zero or the empty set.
    static WorkflowRunFacts decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkflowRunFacts, artifactCount, costUSD, elapsedSeconds, availableRuntimes)
};

// The argument of a counting guard: a number written in the guard, or the name of a
// context constant.
class WorkflowOperand {
public:
    struct Literal {
        double value = 0;
        friend bool operator==(const Literal&, const Literal&) = default;
    };
    struct ContextKey {
        QString key;
        friend bool operator==(const ContextKey&, const ContextKey&) = default;
    };

    WorkflowOperand(Literal literal) : m_value(literal) {}
    WorkflowOperand(ContextKey key) : m_value(std::move(key)) {}

    [[nodiscard]] static WorkflowOperand literal(double value) { return WorkflowOperand(Literal{value}); }
    [[nodiscard]] static WorkflowOperand contextKey(QString key) { return WorkflowOperand(ContextKey{std::move(key)}); }

    [[nodiscard]] const std::variant<Literal, ContextKey>& value() const { return m_value; }
    [[nodiscard]] const ContextKey* asContextKey() const { return std::get_if<ContextKey>(&m_value); }

    friend bool operator==(const WorkflowOperand&, const WorkflowOperand&) = default;

private:
    std::variant<Literal, ContextKey> m_value;
};

class WorkflowGuard {
public:
    enum class Kind { attemptsBelow, artifactsAtLeast, costBelowUSD, elapsedBelow, runtimeAvailable, always };

    [[nodiscard]] static WorkflowGuard always() { return WorkflowGuard(Kind::always, WorkflowOperand::literal(0), {}); }
    [[nodiscard]] static WorkflowGuard attemptsBelow(WorkflowOperand x) { return counting(Kind::attemptsBelow, std::move(x)); }
    [[nodiscard]] static WorkflowGuard artifactsAtLeast(WorkflowOperand x)
    {
        return counting(Kind::artifactsAtLeast, std::move(x));
    }
    [[nodiscard]] static WorkflowGuard costBelowUSD(WorkflowOperand x) { return counting(Kind::costBelowUSD, std::move(x)); }
    [[nodiscard]] static WorkflowGuard elapsedBelow(WorkflowOperand x) { return counting(Kind::elapsedBelow, std::move(x)); }
    [[nodiscard]] static WorkflowGuard runtimeAvailable(QString runtime)
    {
        return WorkflowGuard(Kind::runtimeAvailable, WorkflowOperand::literal(0), std::move(runtime));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The operand of the four counting guards; none for the others.
    [[nodiscard]] const WorkflowOperand* operand() const;
    // The runtime name of `runtimeAvailable`; none for the others.
    [[nodiscard]] const QString* runtime() const;

    // The name the guard language calls the guard by ("attemptsBelow", …, "always").
    [[nodiscard]] QString functionName() const;
    // The six function names, built once.
    [[nodiscard]] static const QSet<QString>& knownFunctions();

    // None when the text does not parse.
    [[nodiscard]] static std::optional<WorkflowGuard> parse(const QString& text);
    // None for no text or a blank one (spaces and tabs only); otherwise `parse`.
    [[nodiscard]] static std::optional<WorkflowGuard> parseOptional(const std::optional<QString>& text);

    // Whether the guard holds. A context key that is missing or not a number makes it false;
    // any comparison with a not-a-number operand is false.
    [[nodiscard]] static bool evaluate(const WorkflowGuard& guard, const WorkflowRunFacts& facts, qint64 attempts,
                                       const QMap<QString, WorkflowConstant>& context);

    // A text as a number of the guard language: what the C library's text-to-double
    // conversion in the C locale reads when it consumes the whole text, which must not begin
    // with white space or a control character. Decimal and hexadecimal notation, infinity
    // and not-a-number are numbers; the process locale plays no part.
    [[nodiscard]] static std::optional<double> number(const QString& text);

    friend bool operator==(const WorkflowGuard& a, const WorkflowGuard& b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        if (a.m_kind == Kind::runtimeAvailable)
            return a.m_runtime == b.m_runtime;
        return a.m_kind == Kind::always || a.m_operand == b.m_operand;
    }

private:
    [[nodiscard]] static WorkflowGuard counting(Kind kind, WorkflowOperand operand)
    {
        return WorkflowGuard(kind, std::move(operand), {});
    }

    WorkflowGuard(Kind kind, WorkflowOperand operand, QString runtime)
        : m_kind(kind), m_operand(std::move(operand)), m_runtime(std::move(runtime))
    {
    }

    Kind m_kind;
    WorkflowOperand m_operand;
    QString m_runtime;
};

} // namespace quillmar
