#pragma once
// Stand-ins for the owners the attach step calls, until the knowledge folders and session
// filing are built. Each logs its absence once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

namespace quillmar::runtime {

class AbsentWorkerFolderPrep final : public IWorkerFolderPrep {
public:
    AbsentWorkerFolderPrep();
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
