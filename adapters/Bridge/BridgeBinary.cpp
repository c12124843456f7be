/*
 * Picks the bridge program's path by testing candidates in order: the three-part check decides
 * whether a path is usable, the two-argument search applies it to each candidate, and the
 * argument-free form supplies the candidates from the running process.
 */
#include "adapters/Bridge/BridgeBinary.h"

#include "models/Coding/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillmar::bridgewrap::BridgeBinary {

bool isUsableExecutable(const QString& path)
{
    const QFileInfo info(path);
    // The file check is needed because folders usually carry the execute permission too.
    return !path.isEmpty() && info.isAbsolute() && info.isFile() && info.isExecutable();
}

std::optional<QString> locate(const std::optional<QString>& variable, const std::optional<QString>& bundled)
{
    if (variable) {
        const QString path = text::trimmed(*variable);
        if (isUsableExecutable(path))
            return path;
    }
    if (bundled && isUsableExecutable(*bundled))
        return *bundled;
    return std::nullopt;
}

std::optional<QString> locate()
{
    std::optional<QString> variable;
    if (qEnvironmentVariableIsSet(pathVariable.toLatin1().constData()))
        variable = qEnvironmentVariable(pathVariable.toLatin1().constData());
    std::optional<QString> bundled;
    // Qt knows the program's folder only while an application object exists; without one there is
    // no bundled candidate.
    if (QCoreApplication::instance())
        bundled = QDir(QCoreApplication::applicationDirPath()).filePath(executableName.toString());
    return locate(variable, bundled);
}

} // namespace quillmar::bridgewrap::BridgeBinary
