/*
 * Fetches a plugin as a chain of checks run inside the service's checkout: the commit first, then
 * the folder, then the reading. A check that throws ends the fetch before the later steps.
 * pluginFolder judges the requested path by its text first and then by what is on disk.
 */
#include "QuillmarCore/SkillPackGit/PluginInstaller.h"

#include "models/Plugins/PluginInstallFailure.h"

#include <QFileInfo>

namespace quillmar::skillpackgit {

namespace {

QString trimmedPath(const QString& path)
{
    const auto trimmable = [](QChar c) { return c == u'/' || c == u' '; };
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && trimmable(path.at(start)))
        ++start;
    while (end > start && trimmable(path.at(end - 1)))
        --end;
    return path.mid(start, end - start);
}

} // namespace

QString PluginInstaller::pluginFolder(const QString& checkout, const std::optional<QString>& path)
{
    // No path, or one made only of slashes and spaces, means the checkout itself. Otherwise "
    // /plugins/a/ " becomes "plugins/a".
    const QString trimmed = path ? trimmedPath(*path) : QString();
    if (trimmed.isEmpty())
        return checkout;
    const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        if (piece.startsWith(u'.'))
            throw PluginInstallFailure::badPath(trimmed);
    // Walked one component at a time: a link anywhere on the way could lead out of the checkout.
    QString folder = checkout;
    for (const QString& piece : pieces) {
        folder += u'/' + piece;
        const QFileInfo entry(folder);
        if (entry.isSymLink() || !entry.isDir())
            throw PluginInstallFailure::badPath(trimmed);
    }
    // The slash added to the canonical checkout path matters: with /t/repo, a bare prefix test
    // would also accept /t/repo2.
    const QString inside = QFileInfo(checkout).canonicalFilePath();
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (inside.isEmpty() || !real.startsWith(inside + u'/'))
        throw PluginInstallFailure::badPath(trimmed);
    return folder;
}

QCoro::Task<PluginFetch> PluginInstaller::fetch(PluginInstallRequest request) const
{
    // The lambda refers to request, which lives in this coroutine's frame until the awaited
    // checkout ends.
    co_return co_await service.withCheckout<PluginFetch>(
        request.url, request.sha, [this, &request](QString checkout, QString commit) -> QCoro::Task<PluginFetch> {
            // An abbreviated commit such as abc1234 fails here, since git rev-parse reports the
            // full one.
            if (commit != request.sha)
                throw PluginInstallFailure::shaMismatch(request.sha, commit);
            const QString folder = pluginFolder(checkout, request.path);
            co_return PluginFetch{
                .contents = reader.read(folder, request.name, request.category, request.description),
                .commit = commit,
            };
        });
}

} // namespace quillmar::skillpackgit
