#pragma once
// Where a decision on an approval goes back to: the machine whose worker asked for it. When
// that machine is known but out of reach, the decision is held rather than sent to another
// machine. Pure; the reachability test runs on the caller's thread.

#include "models/Coding/Hashing.h"

#include <QUuid>

#include <functional>
#include <optional>

namespace quillmar::policy::ApprovalReturnRoute {

class Destination {
public:
    enum class Kind { machine, askerUnreachable, unknown };

    // Deliver the decision to this machine.
    [[nodiscard]] static Destination machine(const QUuid& machineID) { return {Kind::machine, machineID}; }
    // The machine that asked is known but cannot be reached now.
    [[nodiscard]] static Destination askerUnreachable(const QUuid& machineID)
    {
        return {Kind::askerUnreachable, machineID};
    }
    // No reachable machine is known.
    [[nodiscard]] static Destination unknown() { return {Kind::unknown, QUuid()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The machine of `machine` and `askerUnreachable`; null for `unknown`.
    [[nodiscard]] const QUuid& machineID() const { return m_machineID; }

    QUILLMAR_RECORD_FIELDS(Destination, m_kind, m_machineID)

private:
    Destination(Kind kind, const QUuid& machineID) : m_kind(kind), m_machineID(machineID) {}

    Kind m_kind;
    QUuid m_machineID;
};

// The asker when it is known (reachable or not, the fallbacks are then never consulted),
// else the first reachable fallback in order, else `unknown`. `isReachable` is called at
// most twice, and only with identifiers that are present.
[[nodiscard]] Destination resolve(const std::optional<QUuid>& asker, const std::optional<QUuid>& firstFallback,
                                  const std::optional<QUuid>& secondFallback,
                                  const std::function<bool(const QUuid&)>& isReachable);

} // namespace quillmar::policy::ApprovalReturnRoute
