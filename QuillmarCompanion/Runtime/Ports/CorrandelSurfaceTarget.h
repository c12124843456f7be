#pragma once
// The terms a pane operation of the terminal-session server is asked in, shared by the
// terminal service and the Runtimes panel: where it goes, how its answer comes back, and
// which lines may be typed into a pane.

#include "models/Runtime/VerifiedRuntimeHost.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace quillmar::runtime {

// Where a pane operation goes: this computer's server, or a runtime host's.
struct CorrandelSurfaceTarget {
    // None: this computer.
    std::optional<VerifiedRuntimeHost> host;

    [[nodiscard]] static CorrandelSurfaceTarget thisComputer() { return {}; }
    [[nodiscard]] static CorrandelSurfaceTarget onHost(VerifiedRuntimeHost host) { return {std::move(host)}; }
};

// A result of a pane operation, or the one-line failure text for the panel.
template <typename T>
using CorrandelAnswer = std::variant<T, QString>;

namespace corrandelsurfaces {

inline const QString kLineRefused =
    QStringLiteral("The line holds a line break or control character \u2014 nothing was sent.");

// Whether a line may be typed: no line break and no control character.
[[nodiscard]] bool isSendableLine(const QString& text);

} // namespace corrandelsurfaces

} // namespace quillmar::runtime
