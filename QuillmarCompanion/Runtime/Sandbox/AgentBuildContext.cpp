#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime {

namespace {

// How many parents of the starting folder are searched.
constexpr int kAgentContextParentLimit = 10;

bool holdsAgentDockerfile(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(SandboxService::kAgentDockerfile.toString())).isFile();
}

} // namespace

std::optional<QString> SandboxService::findAgentBuildContext(const QString& resourceFolder, const QString& start)
{
    if (holdsAgentDockerfile(resourceFolder))
        return QDir::cleanPath(QDir(resourceFolder).absolutePath());
    if (start.isEmpty())
        return std::nullopt;
    QDir folder(QDir(start).absolutePath());
    for (int step = 0; step <= kAgentContextParentLimit; ++step) {
        if (holdsAgentDockerfile(folder.path()))
            return folder.path();
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}

std::optional<QString> SandboxService::agentBuildContext() const
{
    if (m_deps.agentBuildContext)
        return m_deps.agentBuildContext;
    const QString programFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QString resources =
        programFolder.isEmpty() ? QString() : QDir(programFolder).filePath(QStringLiteral("../share/quillmar/build-context"));
    return findAgentBuildContext(resources, programFolder);
}

} // namespace quillmar::runtime
