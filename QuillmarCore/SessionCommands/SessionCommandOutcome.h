#pragma once
// What became of one session command: handled, or declined because this host lacks what
// the command needs. A decline names the action by its bare case name only (an action's
// payload can hold credentials) and the missing thing as a `DeclineReason`, whose raw text
// the sender shows or logs.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::sessioncommands {

// Raw values are the case names, matched exactly ("MacFiles" is no reason).
QUILLMAR_ENUM(DeclineReason, infrastructure, credentialVault, macFiles, catalog, authorityHandover, dispatch, planning)

[[nodiscard]] inline size_t qHash(DeclineReason reason, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(reason), seed);
}

class Outcome {
public:
    struct Handled {
        QUILLMAR_RECORD_FIELDS(Handled)
    };
    struct Declined {
        // The action's case name, such as "taskRun".
        QString action;
        DeclineReason reason = DeclineReason::infrastructure;
        QUILLMAR_RECORD_FIELDS(Declined, action, reason)
    };
    using Value = std::variant<Handled, Declined>;

    Outcome() : m_value(Handled{}) {}
    [[nodiscard]] static Outcome handled() { return Outcome(Handled{}); }
    [[nodiscard]] static Outcome declined(QString action, DeclineReason reason)
    {
        return Outcome(Declined{std::move(action), reason});
    }

    [[nodiscard]] bool isHandled() const { return std::holds_alternative<Handled>(m_value); }
    // The decline; none when handled.
    [[nodiscard]] const Declined* declined() const { return std::get_if<Declined>(&m_value); }
    [[nodiscard]] const Value& value() const { return m_value; }

    QUILLMAR_RECORD_FIELDS(Outcome, m_value)

private:
    explicit Outcome(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

} // namespace quillmar::sessioncommands
