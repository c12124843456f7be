#pragma once
// What a remote worker's first prompt needs of the crew rules: the brief the lead of a crew
// starts with, which states how many crew members may run at once. The crew service owns the
// bound and its facts; until it exists the stand-in gives no brief, so the spawn's own prompt
// stays the first prompt. Main thread.

#include "models/Jobs/Squad.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICrewCapacity {
public:
    virtual ~ICrewCapacity() = default;
    // The lead's brief for the crew with the goal `prompt` (already trimmed; may be empty),
    // the bound computed from the squad and the intent's "squadConcurrency"; none when no
    // brief can be written.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> leadBrief(Squad squad, QString prompt,
                                                                       LaunchIntent intent) = 0;
};

} // namespace quillmar::runtime
