/*
 * Finds a shared library by file name, loads it, resolves one symbol and remembers the outcome.
 * moduleEntry() asks moduleFolders() where to look, then searches its table and calls load() only
 * for a file and symbol not yet in it. Both work on the single state from loaded(), guarded by one
 * mutex. moduleIsPresent() shares the folder search but neither loads nor remembers.
 */
#include "models/Foundation/LoadedModule.h"

#include "models/Foundation/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

// Set for this source by its CMakeLists.txt: the module folder relative to the installed
// program's folder, and the build tree with its module folder.
#ifndef QUILLMAR_MODULES_FROM_PROGRAM
#define QUILLMAR_MODULES_FROM_PROGRAM "../lib/quillmar"
#endif

QUILLMAR_LOGGING_CATEGORY(lcModules, QUILLMAR_LOG_CORE, "modules")

namespace quillmar::modules {

namespace {

// `mutex` guards both other fields; hold it for reads too.
struct Loaded {
    QMutex mutex;
    std::optional<QStringList> foldersForTesting;
    // By file name and symbol.
    QHash<QString, ModuleEntry> entries;
};

Loaded& loaded()
{
    static Loaded state;
    return state;
}

QStringList defaultFolders()
{
    // Links are resolved, so a program started through a link elsewhere still finds the modules
    // beside its real file.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString programFolder = QFileInfo(program).absolutePath();
    // With "../lib/quillmar", a program in "/opt/q/bin" gives "/opt/q/lib/quillmar" once cleaned.
    QStringList folders{QDir::cleanPath(programFolder + u'/' + QStringLiteral(QUILLMAR_MODULES_FROM_PROGRAM))};
#ifdef QUILLMAR_BUILD_TREE
    // Only a program of the build tree looks into the build tree.
    const QString buildTree = QDir::cleanPath(QStringLiteral(QUILLMAR_BUILD_TREE));
    // The added slash keeps a sibling out: "/src/build-old/app" does not start with "/src/build/".
    if (program.startsWith(buildTree + u'/'))
        folders.append(buildTree + QStringLiteral("/modules"));
#endif
    return folders;
}

QString notFound(const QStringList& folders, const QString& fileName)
{
    return QStringLiteral("The module %1 was not found in %2.").arg(fileName, folders.join(u", "));
}

// The module's file in the first of `folders` that holds it.
std::optional<QString> modulePath(const QStringList& folders, const QString& fileName)
{
    for (const QString& folder : folders) {
        QString path = QDir(folder).filePath(fileName);
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

ModuleEntry load(const QStringList& folders, const QString& fileName, const char* symbol)
{
    const std::optional<QString> path = modulePath(folders, fileName);
    if (!path)
        return {.entry = nullptr, .error = notFound(folders, fileName)};
    // Never unloaded: the objects a module made outlive any one caller.
    QLibrary library(*path);
    // The QLibrary object goes away at the return, but its destructor leaves the library loaded.
    if (!library.load())
        return {.entry = nullptr,
                .error = QStringLiteral("The module %1 could not be loaded: %2").arg(*path, library.errorString())};
    const QFunctionPointer entry = library.resolve(symbol);
    if (!entry) {
        const QString name = QString::fromLatin1(symbol);
        return {.entry = nullptr, .error = QStringLiteral("The module %1 lacks its entry %2.").arg(*path, name)};
    }
    return {.entry = entry, .error = {}};
}

} // namespace

QStringList moduleFolders()
{
    Loaded& state = loaded();
    const QMutexLocker lock(&state.mutex);
    return state.foldersForTesting ? *state.foldersForTesting : defaultFolders();
}

ModuleEntry moduleEntry(const QString& fileName, const char* symbol, const char* feature)
{
    // Taken before the lock below, because moduleFolders() locks the same non-recursive mutex and
    // would deadlock under it.
    const QStringList folders = moduleFolders();
    Loaded& state = loaded();
    // Held through load(), so two threads asking for the same entry load it and warn about it
    // once; code run by the load must not call back into these functions.
    const QMutexLocker lock(&state.mutex);
    // The line break keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share a
    // key.
    const QString key = fileName + u'\n' + QString::fromLatin1(symbol);
    const auto found = state.entries.constFind(key);
    if (found != state.entries.constEnd())
        return *found;
    const ModuleEntry entry = load(folders, fileName, symbol);
    if (!entry.entry)
        qCWarning(lcModules).noquote() << QString::fromLatin1(feature) << "is unavailable:" << entry.error;
    state.entries.insert(key, entry);
    return entry;
}

bool moduleIsPresent(const QString& fileName, QString* error)
{
    const QStringList folders = moduleFolders();
    if (modulePath(folders, fileName))
        return true;
    if (error)
        *error = notFound(folders, fileName);
    return false;
}

void setModuleFoldersForTesting(const QStringList& folders)
{
    Loaded& state = loaded();
    const QMutexLocker lock(&state.mutex);
    state.foldersForTesting = folders.isEmpty() ? std::nullopt : std::optional<QStringList>(folders);
    // The keys do not name the folders, so entries found under the old list would still be
    // returned. Clearing them unloads no library.
    state.entries.clear();
}

} // namespace quillmar::modules
