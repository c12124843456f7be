#pragma once
// What a started worker's folder is given before its events are pumped: its knowledge
// journal and the policy rules of its AGENTS.md.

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
