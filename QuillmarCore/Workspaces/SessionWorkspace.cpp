/*
 * Derives the folder paths of a session from a base folder, creates them on request and words them
 * as container binds. The paths are computed from `root` each time, so `createFolders` and
 * `containerBinds` agree without shared state, and the folders should be created before anything
 * relies on the binds.
 */
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace quillmar::workspaces {

SessionWorkspace SessionWorkspace::make(const WorkSessionID& sessionID, const QString& base)
{
    // Adds the "/" only when it is missing, so "/data" and "/data/" give the same root and compare
    // equal.
    const QString folder = base.endsWith(u'/') ? base : base + u'/';
    return {.sessionID = sessionID,
            .root = folder + u"Quillmar/Workspaces/" + sessionID.description()};
}

void SessionWorkspace::createFolders() const
{
    for (const QString& folder : {workFolder(), inboxFolder(), outboxFolder(), memoryFolder(), briefFolder()}) {
        std::error_code error;
        // The error code overload does not throw for file system errors, so the failure can name
        // the folder.
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
        if (error)
            throw WorkspaceFolderError(WorkspaceFolderErrorCode::cannotCreate,
                                       u"Couldn't create the workspace folder " + folder + u": "
                                           + QString::fromStdString(error.message()));
    }
}

QStringList SessionWorkspace::containerBinds() const
{
    return {workFolder() + u':' + containerWorkPath, inboxFolder() + u':' + containerInboxPath,
            outboxFolder() + u':' + containerOutboxPath};
}

bool SessionWorkspace::workFolderExists() const
{
    return QFileInfo::exists(workFolder());
}

} // namespace quillmar::workspaces
