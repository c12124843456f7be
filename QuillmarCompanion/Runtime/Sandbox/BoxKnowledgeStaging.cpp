#include "QuillmarCompanion/Runtime/Sandbox/BoxKnowledgeStaging.h"

#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

#include "QuillmarCore/Knowledge/KnowledgeRebuildStaging.h"
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"

#include <QHash>

#include <optional>

namespace quillmar::runtime {
namespace {

// A box's folder as a staging's destination: each file's folders are reached from it one name
// at a time (kept open for the files after), and each file is written beside its name and
// renamed over it.
class BoxDestination final : public knowledge::StagingDestination {
public:
    explicit BoxDestination(const BoxFolder& root) : m_root(root) {}

    bool write(const QString& relative, const knowledge::KnowledgeRootFiles::Filler& fill) override
    {
        const qsizetype slash = relative.lastIndexOf(u'/');
        const std::optional<BoxFolder> folder = slash < 0 ? std::optional<BoxFolder>(m_root) : folderAt(relative.left(slash));
        return folder && folder->writeFile(relative.mid(slash + 1), fill, BoxFolder::Write::replace);
    }

private:
    // A folder that cannot be reached is noted too, so a linked folder is logged once.
    std::optional<BoxFolder> folderAt(const QString& relative)
    {
        auto found = m_folders.constFind(relative);
        if (found == m_folders.cend())
            found = m_folders.insert(relative, m_root.folderAt(relative, BoxFolder::Create::yes));
        return *found;
    }

    const BoxFolder& m_root;
    QHash<QString, std::optional<BoxFolder>> m_folders;
};

} // namespace

bool BoxKnowledgeStaging::shouldStage(const QStringList& inputKinds, bool sourceExists, bool knowledgeBaseNamed)
{
    return knowledge::KnowledgeStaging::shouldStage(inputKinds, sourceExists, knowledgeBaseNamed);
}

KnowledgeStageResult BoxKnowledgeStaging::stage(const QString& source, const BoxFolder& destination)
{
    BoxDestination box(destination);
    return knowledge::KnowledgeStaging::stage(source, box);
}

KnowledgeRebuildResult BoxKnowledgeStaging::stageRebuild(const QString& projectFolder, const BoxFolder& destination,
                                                         qint64 byteCap)
{
    BoxDestination box(destination);
    return knowledge::KnowledgeRebuildStaging::stage(projectFolder, box, byteCap);
}

} // namespace quillmar::runtime
