#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCompanion/Runtime/Sandbox/BuildContext.h"


namespace quillmar::runtime {

namespace {

// How many folders are searched: the starting folder and ten of its parents.
constexpr int kAgentContextFolders = 11;

} // namespace

std::optional<QString> SandboxService::findAgentBuildContext(const QString& resourceFolder, const QString& start)
{
    return BuildContext::findContext(resourceFolder, start, kAgentDockerfile.toString(), kAgentContextFolders);
}

std::optional<QString> SandboxService::agentBuildContext() const
{
    if (m_deps.agentBuildContext)
        return m_deps.agentBuildContext;
    const BuildContext::ProgramFolders folders = BuildContext::programFolders();
    return findAgentBuildContext(folders.resources, folders.program);
}

} // namespace quillmar::runtime
