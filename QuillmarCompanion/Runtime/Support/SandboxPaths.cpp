/*
 * Builds staging paths purely by joining strings, without looking at the disk; a box name is
 * checked before it is appended, so the result stays one level below the root.
 */
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

namespace quillmar::runtime::SandboxPaths {

QString stagingRoot(const QString& applicationSupport)
{
    return applicationSupport + QStringLiteral("/Quillmar/Automation/staging");
}

std::optional<QString> stagingFolder(const QString& applicationSupport, const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    return stagingRoot(applicationSupport) + u'/' + name;
}

} // namespace quillmar::runtime::SandboxPaths
