#pragma once
// The memory of sandbox staging wired without the knowledge curation: no memory text is given.
// It logs its absence once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"

namespace quillmar::runtime {

class AbsentCurationMemory final : public ICurationMemory {
public:
    AbsentCurationMemory();
    QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
