#pragma once
// What the agent switch needs of the hand-off: the agent a work session runs on now. Main
// thread.

#include "models/Sessions/WorkSession.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IHandoff {
public:
    virtual ~IHandoff() = default;
    // The session's "handoff.current" agent when it names a known option, else the agent of
    // its resume variables or of its workers; none when unknown.
    [[nodiscard]] virtual std::optional<QString> currentAgent(const WorkSession& session) = 0;
};

} // namespace quillmar::runtime
