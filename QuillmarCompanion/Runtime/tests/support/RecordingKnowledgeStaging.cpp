/*
 * Copies Markdown pages from a real source folder into a BoxFolder, and leaves the question of
 * whether to stage at all to KnowledgeStaging's own rule. Rebuilds read no sources: the files
 * written are named by the test and hold a fixed text.
 */
#include "RecordingKnowledgeStaging.h"

#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QuillmarCore/Knowledge/KnowledgeStaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace quillmar::runtime::tests {

RecordingKnowledgeStaging::RecordingKnowledgeStaging() = default;
RecordingKnowledgeStaging::~RecordingKnowledgeStaging() = default;

bool RecordingKnowledgeStaging::shouldStage(const QStringList& inputKinds, bool sourceExists, bool knowledgeBaseNamed)
{
    // Kinds a and b with a source present and no knowledge base named give "shouldStage [a,b]
    // exists".
    calls.append(u"shouldStage [" + inputKinds.join(u',') + u"] " + (sourceExists ? u"exists" : u"missing")
                 + (knowledgeBaseNamed ? u" named" : u""));
    // The line above is written even when stagesKnowledge is off and the rule is not consulted.
    return stagesKnowledge && knowledge::KnowledgeStaging::shouldStage(inputKinds, sourceExists, knowledgeBaseNamed);
}

KnowledgeStageResult RecordingKnowledgeStaging::stage(const QString& source, const BoxFolder& destination)
{
    calls.append(u"stage " + QFileInfo(source).fileName());
    KnowledgeStageResult result;
    const QDir pages(source + u"/knowledge");
    const std::optional<BoxFolder> into = destination.folder(QStringLiteral("knowledge"), BoxFolder::Create::yes);
    for (const QString& page : pages.entryList({QStringLiteral("*.md")}, QDir::Files)) {
        QFile file(pages.filePath(page));
        // The order matters: into must be known to exist before it is used. A page that cannot be
        // read or written is skipped without being counted, and the others go on.
        if (!into || !file.open(QIODevice::ReadOnly) || !into->writeFile(page, file.readAll()))
            continue;
        ++result.pagesStaged;
        ++result.filesStaged;
    }
    // With the flag on but no page copied, the result is not stale.
    result.stale = stale && result.filesStaged > 0;
    return result;
}

KnowledgeRebuildResult RecordingKnowledgeStaging::stageRebuild(const QString& projectFolder,
                                                               const BoxFolder& destination, qint64 byteCap)
{
    rebuilt.append(QFileInfo(projectFolder).fileName());
    // The cap is only noted; it does not limit what is written below.
    rebuildCaps.append(byteCap);
    for (const QString& name : std::as_const(rebuildNames))
        (void)destination.writeFile(name, "source");
    return KnowledgeRebuildResult{.filesStaged = rebuildNames.size(), .stagedNames = rebuildNames};
}

} // namespace quillmar::runtime::tests
