#pragma once
// A knowledge staging that copies only a store's pages (the "*.md" pages of "<source>/knowledge",
// into "knowledge" of the destination), and stages a rebuild's sources as the test names them.

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"

#include <QList>
#include <QStringList>

namespace quillmar::runtime::tests {

// Each staging question and staging is written into `calls`: "shouldStage [<kind,...>]
// exists|missing[ named]", "stage <source's folder name>".
class RecordingKnowledgeStaging final : public IKnowledgeStaging {
public:
    RecordingKnowledgeStaging();
    ~RecordingKnowledgeStaging() override;

    // The staging's own rule; never with `stagesKnowledge` off.
    bool shouldStage(const QStringList& inputKinds, bool sourceExists, bool knowledgeBaseNamed) override;
    // The pages copied into "knowledge" in the destination; stale when `stale` and a page was.
    KnowledgeStageResult stage(const QString& source, const BoxFolder& destination) override;
    // Noted in `rebuilt` (the project's folder name) and `rebuildCaps`; each of `rebuildNames`
    // written into the destination.
    KnowledgeRebuildResult stageRebuild(const QString& projectFolder, const BoxFolder& destination,
                                        qint64 byteCap) override;

    QStringList calls;
    bool stagesKnowledge = true;
    bool stale = false;
    QStringList rebuildNames;
    QStringList rebuilt;
    QList<qint64> rebuildCaps;
};

} // namespace quillmar::runtime::tests
