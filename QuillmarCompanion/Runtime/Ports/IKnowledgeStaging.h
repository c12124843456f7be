#pragma once
// The copies of a solution's knowledge into a box's inbox: whether a launch gets its
// solution's knowledge, the knowledge copy itself (pages, index and sources, capped) and the
// copy of its retained sources for a rebuild. Every write goes into the given box folder.

#include "QuillmarCore/Knowledge/KnowledgeRebuildStaging.h"
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"

#include <QString>
#include <QStringList>

namespace quillmar::runtime {

class BoxFolder;

// Its counts; `stale`: the copied index is behind its sources and "STALE.md" was due.
using KnowledgeStageResult = knowledge::KnowledgeStaging::StageResult;
using KnowledgeRebuildResult = knowledge::KnowledgeRebuildStaging::Result;

class IKnowledgeStaging {
public:
    virtual ~IKnowledgeStaging() = default;
    // True when the source exists and either a knowledge base was named for the launch or one
    // of the contract's input kinds is "knowledge" in any letter case.
    [[nodiscard]] virtual bool shouldStage(const QStringList& inputKinds, bool sourceExists,
                                           bool knowledgeBaseNamed) = 0;
    // Copies the knowledge root `source` into `destination`; never fails.
    virtual KnowledgeStageResult stage(const QString& source, const BoxFolder& destination) = 0;
    // Copies the retained sources of the project folder into `destination`, within `byteCap`.
    virtual KnowledgeRebuildResult stageRebuild(const QString& projectFolder, const BoxFolder& destination,
                                                qint64 byteCap) = 0;
};

} // namespace quillmar::runtime
