#pragma once
// The version of an image build context and the sentences shown while an image is checked,
// shipped or built. A context's version is its packaged version file when that holds text,
// else a content hash of its source folders computed with the standard tools; a host
// rebuilds the image whenever the version changes. Nothing is cached.

#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteImages.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

namespace BuildContext {

inline constexpr QStringView kContextVersionFile = u".context-version";
inline constexpr QStringView kSupervisorVersionFile = u".supervisor-context-version";
// The longest the hash pipeline may run; a run cut off gives no version.
inline constexpr double kHashTimeoutSeconds = 60;

// The sub-paths hashed for the worker image and for the supervisor image, in order.
[[nodiscard]] const QStringList& workerImageSubPaths();
[[nodiscard]] const QStringList& supervisorSubPaths();

// The SHA-256 over the sorted list of "digest  path" lines of every regular file under the
// sub-paths (relative to `folder`), leaving out "node_modules", "dist", ".git" and ".build"
// folders and the two version files: 64 lower-case hexadecimal digits. A missing sub-path
// adds no files. None when the shell cannot run, it fails or times out, or prints nothing.
// The folder and the sub-paths reach the script as its arguments, never as script text.
[[nodiscard]] QCoro::Task<std::optional<QString>> folderContentHash(
    QString folder, QStringList subPaths, process::CommandRunner runner = process::CommandRunner::live());

// The trimmed ".context-version" of the worker-image context when it holds text, else the
// content hash of its sub-paths.
[[nodiscard]] QCoro::Task<std::optional<QString>> contextVersion(
    QString folder, process::CommandRunner runner = process::CommandRunner::live());
// None without a folder.
[[nodiscard]] QCoro::Task<std::optional<QString>> contextVersionIfFolder(
    std::optional<QString> folder, process::CommandRunner runner = process::CommandRunner::live());
// The same for the supervisor context and ".supervisor-context-version".
[[nodiscard]] QCoro::Task<std::optional<QString>> supervisorContextVersion(
    QString folder, process::CommandRunner runner = process::CommandRunner::live());

// The build context that holds `marker` (a path inside it): `resourceFolder` when it does, as
// a clean absolute path, else the nearest of `folders` folders from `start` upwards; none
// otherwise.
[[nodiscard]] std::optional<QString> findContext(const QString& resourceFolder, const QString& start, const QString& marker,
                                                 int folders);

// The program's own folder and the installed build context beside it
// ("../share/quillmar/build-context"), empty without an application object.
struct ProgramFolders {
    QString program;
    QString resources;
};
[[nodiscard]] ProgramFolders programFolders();

// How to build an image missing on this computer: its build script for the tags that have one,
// else a phrase naming the container build of the reference.
[[nodiscard]] QString imageBuildHint(const QString& imageReference);
// The status sentence of a remote image phase.
[[nodiscard]] QString imagePhaseText(RemoteImagePhase phase, const QString& image, const QString& host);

} // namespace BuildContext

} // namespace quillmar::runtime
