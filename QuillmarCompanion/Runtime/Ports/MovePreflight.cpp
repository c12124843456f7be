// A case's move destination and a preflight's findings: the records the move sheet, the
// session commands and the move service share.

#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"

#include "models/Sessions/WorkspaceLease.h"

#include <mutex>
#include <utility>

namespace quillmar::runtime {

std::optional<moves::MovePlan> MovePreflight::admittedPlan() const
{
    // A missing verdict and a runtime blocker each withhold the plan, so one blocker outweighs a
    // verdict that admits the move.
    if (!verdict || !blockers.isEmpty())
        return std::nullopt;
    return verdict->plan();
}

QStringList MovePreflight::blockingReasons() const
{
    // An empty list does not prove the move is admitted: with no verdict and no blockers it is
    // empty too, while `admittedPlan` still answers none.
    QStringList reasons;
    if (verdict) {
        for (const moves::MovePrecondition& precondition : verdict->refusals())
            reasons.append(precondition.explanation());
    }
    reasons += blockers;
    return reasons;
}

// The variant starts on its first alternative, so a default destination is this computer;
// reordering `Value` would change that.
MoveDestination::MoveDestination() = default;
MoveDestination::MoveDestination(Value value) noexcept : value(std::move(value)) {}
MoveDestination::MoveDestination(const MoveDestination& other) = default;
MoveDestination::MoveDestination(MoveDestination&& other) noexcept = default;
MoveDestination& MoveDestination::operator=(const MoveDestination& other) = default;
MoveDestination& MoveDestination::operator=(MoveDestination&& other) noexcept = default;
MoveDestination::~MoveDestination() = default;

MoveDestination MoveDestination::mac()
{
    // The braces matter: returning the bare case would need two implicit conversions, to `Value`
    // and then to the destination, which C++ does not allow.
    return {ThisComputer{}};
}

MoveDestination MoveDestination::host(VerifiedRuntimeHost host)
{
    return {std::move(host)};
}

bool operator==(const MoveDestination& a, const MoveDestination& b)
{
    return a.value == b.value;
}

QString MoveDestination::id() const
{
    const VerifiedRuntimeHost* host = targetHost();
    return host ? host->manifest.host : WorkspaceLease::kLocalHost.toString();
}

RuntimeHostManifest MoveDestination::manifest() const
{
    const VerifiedRuntimeHost* host = targetHost();
    return host ? host->manifest : RuntimeHostManifest::thisMac(thisMacArchitecture(), false);
}

QString MoveDestination::thisMacArchitecture()
{
    static std::once_flag once;
    static QString architecture;
    // Concurrent first callers wait here until the string is written; afterwards it is only read,
    // and each caller gets a copy.
    std::call_once(once, [] { architecture = RuntimeHostManifest::thisMachineArchitecture(); });
    return architecture;
}

} // namespace quillmar::runtime
