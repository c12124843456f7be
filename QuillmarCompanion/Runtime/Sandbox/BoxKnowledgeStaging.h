#pragma once
// The copies of a solution's knowledge into a box: the knowledge library's staging of the
// pages, index and sources, and of the retained sources for a rebuild, each file written into
// the box's folder one name at a time without following a link (a link an earlier box left
// skips the file, with its log line, and counts nothing).

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"

namespace quillmar::runtime {

class BoxKnowledgeStaging final : public IKnowledgeStaging {
public:
    bool shouldStage(const QStringList& inputKinds, bool sourceExists, bool knowledgeBaseNamed) override;
    KnowledgeStageResult stage(const QString& source, const BoxFolder& destination) override;
    KnowledgeRebuildResult stageRebuild(const QString& projectFolder, const BoxFolder& destination,
                                        qint64 byteCap) override;
};

} // namespace quillmar::runtime
