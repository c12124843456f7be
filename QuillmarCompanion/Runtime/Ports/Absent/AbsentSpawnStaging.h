#pragma once
// The stand-in until knowledge curation is built: no memory text is given. It logs its absence
// once on first use.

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
