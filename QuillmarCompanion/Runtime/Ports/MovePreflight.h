#pragma once
// A case's move destination and what a preflight found for it: the values the move sheet and
// the session commands read from the runtime.

#include "QuillmarCore/Moves/MoveVerdict.h"
#include "models/Runtime/RemoteImages.h"
#include "models/Runtime/VerifiedRuntimeHost.h"
#include "models/Workers/Worker.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar::runtime {

// Where a case is to move: a registered, verified runtime host, or this computer (the worker
// lands in a local sandbox).
struct MoveDestination {
    struct ThisComputer {
        friend bool operator==(const ThisComputer&, const ThisComputer&) = default;
    };
    using Value = std::variant<ThisComputer, VerifiedRuntimeHost>;
    Value value;

    // Out of line (MovePreflight.cpp): copying, moving, comparing or destroying the variant
    // builds a chain per case, which every includer would otherwise build.
    MoveDestination();
    MoveDestination(Value value) noexcept; // NOLINT: a case is a destination
    MoveDestination(const MoveDestination& other);
    MoveDestination(MoveDestination&& other) noexcept;
    MoveDestination& operator=(const MoveDestination& other);
    MoveDestination& operator=(MoveDestination&& other) noexcept;
    ~MoveDestination();

    [[nodiscard]] static MoveDestination mac();
    [[nodiscard]] static MoveDestination host(VerifiedRuntimeHost host);
    [[nodiscard]] bool isMac() const { return std::holds_alternative<ThisComputer>(value); }
    // The host of a `host` destination; none for this computer.
    [[nodiscard]] const VerifiedRuntimeHost* targetHost() const { return std::get_if<VerifiedRuntimeHost>(&value); }

    // "mac-local" for this computer; a host's manifest host name (not its ssh address).
    [[nodiscard]] QString id() const;
    // How the destination describes itself to the move rules: this computer's own manifest
    // (its architecture, no Burrowkit), or the host's verified one.
    [[nodiscard]] RuntimeHostManifest manifest() const;
    // This machine's architecture, read from uname once per process ("arm64" when unknown).
    [[nodiscard]] static QString thisMacArchitecture();

    // Two hosts are the same destination only when every field of their records agrees.
    friend bool operator==(const MoveDestination& a, const MoveDestination& b);
    friend size_t qHash(const MoveDestination& destination, size_t seed = 0)
    {
        const VerifiedRuntimeHost* host = destination.targetHost();
        return host ? qHashMulti(seed, 1, *host) : qHashMulti(seed, 0);
    }
};

// What a preflight found: the rules' verdict (none when the facts could not be gathered), the
// runtime's own blockers in the order found, the worker that would move, whether the
// destination host already holds the case's worker image, and the case's work folder here.
struct MovePreflight {
    std::optional<moves::MoveVerdict> verdict;
    QStringList blockers;
    std::optional<Worker> worker;
    RemoteImageReadiness imageReadiness = RemoteImageReadiness::unknown;
    // The case's work folder on this computer, where its repository is (or would be); none when
    // its workspace is elsewhere.
    std::optional<QString> workspaceFolder;

    // The plan of an admitted verdict, only when there is no blocker.
    [[nodiscard]] std::optional<moves::MovePlan> admittedPlan() const;
    // The refused verdict's explanations in the rules' order, then the blockers.
    [[nodiscard]] QStringList blockingReasons() const;
};

} // namespace quillmar::runtime
