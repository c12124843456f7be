/*
 * Remembers in a JSON file which version each program gave, so that a program whose files are
 * unchanged need not be run again. An entry counts while its stored key equals one computed afresh
 * from the program's real file and its nearest "package.json". The file is read at most once, at
 * the first lookup or store that gets a key, and rewritten whole when an entry changes. Keys are
 * computed before `m_mutex` is taken; the methods ending in "Locked" expect it to be held.
 */
#include "adapters/Framework/AgentVersionCache.h"

#include "adapters/Framework/AdapterLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace quillmar::adapters {

namespace {

// A file with any other format text is ignored whole, and the next store replaces it, so a change
// to the layout needs a new text here.
constexpr auto kFormat = "quillmar-agent-versions/1";
// How far above the program's real file a "package.json" is looked for.
constexpr int kManifestLevels = 3;

// "<real path>|<size>|<mtime ns>|<device>:<inode>"; none when the file cannot be read.
std::optional<QString> identity(const QString& realPath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(realPath).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Whole nanoseconds, so that two writes within one second can still differ: 5 s and 7 ns give
    // 5000000007.
    const qint64 nanoseconds = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + qint64(info.st_mtim.tv_nsec);
    return QStringLiteral("%1|%2|%3|%4:%5")
        .arg(realPath)
        .arg(qint64(info.st_size))
        .arg(nanoseconds)
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino));
}

// The nearest "package.json" in the real file's folder or the folders above it, not past a
// "node_modules" folder.
std::optional<QString> nearestManifest(const QString& realPath)
{
    QDir folder = QFileInfo(realPath).dir();
    // Level 0 is the file's own folder, so up to four folders are searched. For
    // "/n/node_modules/a/bin/x.js" these are "bin", "a" and "node_modules", where the search
    // stops.
    for (int level = 0; level <= kManifestLevels; ++level) {
        const QString candidate = folder.filePath(QStringLiteral("package.json"));
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (folder.dirName() == QStringLiteral("node_modules") || !folder.cdUp())
            break;
    }
    return std::nullopt;
}

} // namespace

AgentVersionCache::AgentVersionCache(QString path) : m_path(std::move(path)) {}

// The key joins the path as called, the real file's identity and, if there is one, the manifest's:
// "/b/x>/r/x|10|5000000007|1:2+" and the manifest's part. A changed "package.json" thus makes the
// entry stale even when the program file is the same.
std::optional<QString> AgentVersionCache::keyOf(const QString& program)
{
    const QString realPath = QFileInfo(program).canonicalFilePath();
    if (realPath.isEmpty())
        return std::nullopt;
    auto key = identity(realPath);
    if (!key)
        return std::nullopt;
    QString whole = program + u'>' + *key;
    if (const auto manifest = nearestManifest(realPath)) {
        const auto manifestKey = identity(QFileInfo(*manifest).canonicalFilePath());
        // A manifest that was found but cannot be read gives no key at all, rather than one that
        // looks like that of a program without a manifest.
        if (!manifestKey)
            return std::nullopt;
        whole += u'+' + *manifestKey;
    }
    return whole;
}

// The outer optional says whether anything is known, the inner one whether the program gave a
// version. An empty `Remembered` thus means that it was run and gave none.
std::optional<AgentVersionCache::Remembered> AgentVersionCache::lookup(const QString& program)
{
    const auto key = keyOf(program);
    if (!key)
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    loadLocked();
    const auto found = m_entries.constFind(program);
    if (found == m_entries.cend() || found->key != *key)
        return std::nullopt;
    if (found->version.isEmpty())
        return Remembered{};
    return Remembered{found->version};
}

// Folds both cases into none: nothing known, and known to give no version. Callers that must tell
// them apart use `lookup`.
std::optional<QString> AgentVersionCache::version(const QString& program)
{
    auto remembered = lookup(program);
    if (!remembered)
        return std::nullopt;
    return std::move(remembered->version);
}

void AgentVersionCache::remember(const QString& program, const QString& version)
{
    // An empty text in an entry stands for "gave no version", which is recorded through
    // `rememberNoVersion`.
    if (version.isEmpty())
        return;
    const auto key = keyOf(program);
    if (!key)
        return;
    const std::lock_guard lock(m_mutex);
    storeLocked(program, Entry{*key, version});
}

void AgentVersionCache::rememberNoVersion(const QString& program)
{
    const auto key = keyOf(program);
    if (!key)
        return;
    const std::lock_guard lock(m_mutex);
    storeLocked(program, Entry{*key, QString()});
}

void AgentVersionCache::storeLocked(const QString& program, Entry entry)
{
    // Saving writes out the whole map, so without loading first the other programs' entries in the
    // file would be lost.
    loadLocked();
    const auto found = m_entries.constFind(program);
    if (found != m_entries.cend() && found->key == entry.key && found->version == entry.version)
        return;
    m_entries.insert(program, std::move(entry));
    // The entry stays in memory when saving fails, so it still serves this run.
    if (!saveLocked())
        qCWarning(lcAgentLookup) << "could not write the agents' versions to" << m_path;
}

void AgentVersionCache::loadLocked()
{
    if (m_loaded)
        return;
    // Set before the file is read, so a missing or unreadable file is not tried again at each
    // lookup.
    m_loaded = true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads at most 4194304 bytes. A document cut off there does not parse, its root is empty, and
    // the format check below turns it away.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(qint64(4) * 1024 * 1024));
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)) {
        qCInfo(lcAgentLookup) << "ignoring the agents' versions in" << m_path;
        return;
    }
    const QJsonObject programs = root.value(QStringLiteral("programs")).toObject();
    for (auto item = programs.begin(); item != programs.end(); ++item) {
        const QJsonObject entry = item.value().toObject();
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString version = entry.value(QStringLiteral("version")).toString();
        // The key names the program it was taken from: one that names another is not trusted.
        if (!key.startsWith(item.key() + u'>'))
            continue;
        // An entry has a version, or says the program gave none: an empty version is neither.
        const bool noVersion = entry.value(QStringLiteral("noVersion")).toBool(false)
                               && !entry.contains(QStringLiteral("version"));
        if (!version.isEmpty() || noVersion)
            m_entries.insert(item.key(), Entry{key, noVersion ? QString() : version});
    }
}

bool AgentVersionCache::saveLocked() const
{
    QJsonObject programs;
    for (auto item = m_entries.cbegin(); item != m_entries.cend(); ++item) {
        // Without a "version", a reader that knows only versions skips the entry.
        if (item->version.isEmpty())
            programs.insert(item.key(), QJsonObject{{QStringLiteral("key"), item->key},
                                                    {QStringLiteral("noVersion"), true}});
        else
            programs.insert(item.key(), QJsonObject{{QStringLiteral("key"), item->key},
                                                    {QStringLiteral("version"), item->version}});
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), QLatin1String(kFormat)},
                                  {QStringLiteral("programs"), programs}})
            .toJson(QJsonDocument::Indented);
    // A temporary file beside the cache, owner-only from its creation, renamed over it.
    const QByteArray target = QFile::encodeName(m_path);
    // The process id in the name keeps two running applications from writing to the same temporary
    // file.
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(qint64(::getpid()));
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    // The mode given to open applies just to a file it creates; one left over from before would
    // keep its old mode without this.
    bool written = ::fchmod(descriptor, 0600) == 0;
    qsizetype offset = 0;
    while (written && offset < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        offset += count > 0 ? qsizetype(count) : 0;
    }
    // The close comes first in the expression so that it happens after a failed write too; its own
    // failure also counts, as it can report a late write error.
    written = ::close(descriptor) == 0 && written;
    // The rename replaces the cache in one step, so a reader finds the old file or the new one,
    // not a half-written one.
    if (!written || std::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace quillmar::adapters
