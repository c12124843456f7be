#pragma once
// What a started worker's folder is given as its events begin to be pumped: its knowledge
// journal and the policy rules of its AGENTS.md. The journal's context is there for its pages
// from the call on, before the task is awaited (its pages are written once it has opened);
// the rules are in place when the task ends.

#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IWorkerFolderPrep {
public:
    virtual ~IWorkerFolderPrep() = default;
    [[nodiscard]] virtual QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) = 0;
};

} // namespace quillmar::runtime
