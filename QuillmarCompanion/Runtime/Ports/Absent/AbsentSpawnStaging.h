#pragma once
// Stand-ins until solution knowledge staging and knowledge curation are built: nothing is
// staged into a box and no memory text is given. Each logs its absence once on first use.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"

namespace quillmar::runtime {

class AbsentKnowledgeStaging final : public IKnowledgeStaging {
public:
    AbsentKnowledgeStaging();
    bool shouldStage(const QStringList& inputKinds, bool sourceExists, bool knowledgeBaseNamed) override;
    KnowledgeStageResult stage(const QString& source, const BoxFolder& destination) override;
    KnowledgeRebuildResult stageRebuild(const QString& projectFolder, const BoxFolder& destination,
                                        qint64 byteCap) override;

private:
    AbsentNotice m_notice;
};

class AbsentCurationMemory final : public ICurationMemory {
public:
    AbsentCurationMemory();
    QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
