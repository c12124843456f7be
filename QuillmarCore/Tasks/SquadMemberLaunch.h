#pragma once
// A crew member as its dispatch starts it.

#include "models/Coding/TypedID.h"
#include "models/Jobs/Squad.h"

#include <QString>

#include <optional>

namespace quillmar::tasks {

// A crew member to start: its seat (role, name, its piece of the plan and its number within
// the role, 1 for the first), the brief it starts on, and its session.
struct SquadMemberLaunch {
    Squad::Role role;
    QString name;
    std::optional<QString> assignment;
    qint64 ordinal = 1;
    QString brief;
    WorkSessionID sessionID;
};

} // namespace quillmar::tasks
