#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

namespace quillmar::workspaces::MemberWorkspace {
namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

std::optional<QString> externalGitCommonDir(const std::optional<QString>& commonDir, const QString& workspacePath)
{
    if (!commonDir)
        return std::nullopt;
    const QString folder = withoutTrailingSlashes(commonDir->trimmed());
    if (folder.isEmpty() || !folder.startsWith(u'/'))
        return std::nullopt;
    const QString workspace = withoutTrailingSlashes(workspacePath);
    if (folder == workspace || folder.startsWith(workspace + u'/'))
        return std::nullopt;
    return folder;
}

QList<Mount> Realization::mounts() const
{
    QList<Mount> mounts{{path, SessionWorkspace::containerWorkPath.toString(), false}};
    if (const std::optional<QString> shared = externalGitCommonDir(gitCommonDir, path))
        mounts.append({*shared, *shared, false});
    return mounts;
}

} // namespace quillmar::workspaces::MemberWorkspace
