#pragma once
// One run of a case as a move's preflight sees it: what executes it and whether it waits for a
// person (its worker has an approval request pending). An agent run that does not wait is
// mid-turn and holds a move back.

#include "models/Coding/Hashing.h"
#include "models/Workers/ExecutorKind.h"

#include <QString>

namespace quillmar {

struct MoveRunFact {
    QString runID;
    ExecutorKind executorKind = ExecutorKind::agent;
    bool isAwaitingHuman = false;

    QUILLMAR_RECORD_FIELDS(MoveRunFact, runID, executorKind, isAwaitingHuman)
};

} // namespace quillmar
