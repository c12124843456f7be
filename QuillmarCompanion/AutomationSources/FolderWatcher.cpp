/*
 * Reports files that appear in one folder, each after it has stood still for the settle time.
 * arm() starts the watch and queues a first listing, whose files count as already known; later
 * change notices lead to a scan that compares the folder with the known, pending and emitted
 * names. While files are pending a timer repeats the scan, and a settled file is copied to the
 * spool before its event goes out. Losing the folder ends the watch but allows arm() again, while
 * stop() is final.
 */
#include "QuillmarCompanion/AutomationSources/FolderWatcher.h"

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/AutomationSources/SourceRequests.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "models/AutomationRules/AutomationSourceDescriptor.h"
#include "models/Foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QPointer>

#include <sys/stat.h>

namespace quillmar::automationsources {

namespace {

Date modificationDate(const struct stat& info)
{
    return Date::fromUnixSeconds(double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9);
}

// stat follows links, so a link to a folder can be watched; the entries inside are read with lstat
// instead.
bool isFolder(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

QString FolderWatcher::eventSourceFor(const QString& folderPath)
{
    const std::optional<AutomationSourceDescriptor> descriptor =
        AutomationSourceDescriptor::forEventType(QStringLiteral("fs.file.added"));
    return descriptor ? descriptor->canonicalSource(folderPath, QString()) : u"fs://" + folderPath;
}

FolderWatcher::FolderWatcher(QString folderPath, QString eventSource, AttachmentSpool& spool, EmitEvent emit,
                             OnStatus onStatus, const Clock& clock, QObject* parent)
    : QObject(parent), m_folderPath(std::move(folderPath)), m_eventSource(std::move(eventSource)), m_spool(&spool),
      m_emit(std::move(emit)), m_onStatus(std::move(onStatus)), m_clock(&clock)
{
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::setSettleSeconds(double seconds)
{
    m_settleSeconds = seconds;
}

void FolderWatcher::arm()
{
    if (m_watcher || m_stopped)
        return;
    auto* watcher = new QFileSystemWatcher(this);
    // addPath would also accept a plain file, so the folder check comes first.
    if (!isFolder(m_folderPath) || !watcher->addPath(m_folderPath)) {
        delete watcher;
        if (m_onStatus)
            m_onStatus(QStringLiteral("Couldn't watch folder %1 (open failed). Skipping.").arg(m_folderPath));
        return;
    }
    m_watcher = watcher;
    m_rescan = std::make_unique<async::ClockTimer>(*m_clock);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // The watch ends when the folder itself goes away.
        if (!m_watcher->directories().contains(m_folderPath) || !isFolder(m_folderPath)) {
            cancelled();
            return;
        }
        handleEvent();
    });
    // The first listing is queued ahead of any change notice, so it always comes first.
    QMetaObject::invokeMethod(this, [self = QPointer<FolderWatcher>(this)] {
        if (self)
            self->takeFirstListing();
    }, Qt::QueuedConnection);
}

void FolderWatcher::stop()
{
    m_stopped = true;
    if (m_rescan)
        m_rescan->stop();
    if (m_watcher) {
        // Stop may be called from inside one of the watcher's own notices.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

bool FolderWatcher::isWatching() const
{
    return m_watcher != nullptr;
}

void FolderWatcher::cancelled()
{
    if (m_rescan)
        m_rescan->stop();
    if (m_watcher) {
        // deleteLater leaves the watcher alive until control is back in the event loop, so it is
        // disconnected first. The null pointer is what lets arm() build a new watch.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    if (!m_stopped && m_onStatus)
        m_onStatus(QStringLiteral("Stopped watching %1; the folder may have been removed. It will re-arm if it reappears.")
                       .arg(m_folderPath));
}

void FolderWatcher::takeFirstListing()
{
    if (m_stopped)
        return;
    // Taken before the listing, so a file written while the listing runs has a later time and
    // scan() treats it as new.
    m_armTime = m_clock->now();
    m_known.clear();
    if (const std::optional<QList<Entry>> entries = listEntries()) {
        for (const Entry& entry : *entries)
            m_known.insert(entry.name, entry.mtime);
    }
}

// No value means that the folder can't be read, an empty list that it holds no files; scan()
// relies on the difference, as an empty list drops the pending files. Subfolders are left out and
// not entered.
std::optional<QList<FolderWatcher::Entry>> FolderWatcher::listEntries() const
{
    const QDir folder(m_folderPath);
    if (!isFolder(m_folderPath) || !folder.isReadable())
        return std::nullopt;
    // Links and special files are listed too (without their targets' attributes), so the
    // spool can refuse them with a line rather than have them vanish silently.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<Entry> entries;
    for (const QString& name : names) {
        const QString path = m_folderPath.endsWith(u'/') ? QString(m_folderPath + name) : QString(m_folderPath + u'/' + name);
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        entries.append(Entry{name, path, qint64(info.st_size), modificationDate(info)});
    }
    return entries;
}

void FolderWatcher::handleEvent()
{
    if (m_stopped)
        return;
    scan();
    // Writes into a file needn't bring a folder notice, so the timer looks again while anything is
    // pending. A timer already running is left alone; restarting it on each notice could push the
    // next look back again and again.
    if (!m_pending.isEmpty() && m_rescan && !m_rescan->isActive()) {
        m_rescan->start(std::chrono::milliseconds(qint64(m_settleSeconds * 1000)), [self = QPointer<FolderWatcher>(this)] {
            if (self)
                self->handleEvent();
        });
    }
}

void FolderWatcher::scan()
{
    const std::optional<QList<Entry>> entries = listEntries();
    if (!entries) {
        if (!m_reportedUnreadable) {
            m_reportedUnreadable = true;
            if (m_onStatus)
                m_onStatus(QStringLiteral("Can't read folder %1; it may be unavailable.").arg(m_folderPath));
        }
        // Pending files are kept, as a failed listing doesn't show that they are gone.
        return;
    }
    m_reportedUnreadable = false;
    const Date now = m_clock->now();
    QSet<QString> listed;
    for (const Entry& entry : *entries) {
        listed.insert(entry.name);
        if (m_fired.contains(entry.name))
            continue;
        // A file from the first listing counts as new only if it was modified after that listing
        // began.
        const auto known = m_known.constFind(entry.name);
        if (known != m_known.constEnd() && !(entry.mtime > m_armTime))
            continue;
        const auto pending = m_pending.find(entry.name);
        if (pending != m_pending.end() && pending->size == entry.size && pending->mtime == entry.mtime) {
            // With a settle time of 2, a file first seen at 0 s that has grown by the scan at 2 s
            // starts over, and goes out at 4 s if it then stands still.
            if (now.secondsSince(pending->since) >= m_settleSeconds) {
                m_pending.erase(pending);
                emitFile(entry.name, entry.path);
                // Marked even when spooling failed, so a refused link gives one status line rather
                // than one for each scan.
                m_fired.insert(entry.name);
                m_known.insert(entry.name, entry.mtime);
            }
            continue;
        }
        m_pending.insert(entry.name, Pending{entry.size, entry.mtime, now});
    }
    // A pending file that has gone is forgotten; if it comes back, its wait starts afresh.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_pending.erase(it);
    }
}

void FolderWatcher::emitFile(const QString& name, const QString& path)
{
    EventAttachment attachment;
    try {
        attachment = m_spool->spool(path);
    } catch (const std::exception& error) {
        if (m_onStatus)
            m_onStatus(QStringLiteral("Couldn't spool %1 from %2: %3. Skipping.")
                           .arg(name, m_folderPath, messageOf(error)));
        return;
    }
    JSONValue::Object data;
    // The data names the original path, while the attachment points at the spool's copy.
    data.insert(QStringLiteral("path"), JSONValue(path));
    data.insert(QStringLiteral("name"), JSONValue(name));
    data.insert(QStringLiteral("bytes"), JSONValue(double(attachment.bytes)));
    AutomationEvent event;
    event.id = detail::newEventID();
    event.source = m_eventSource;
    event.type = QStringLiteral("fs.file.added");
    event.time = m_clock->now();
    event.subject = name;
    event.data = JSONValue(std::move(data));
    // Moved only here, after the byte count has been read from it.
    event.attachments = {std::move(attachment)};
    if (m_emit)
        m_emit(std::move(event));
}

} // namespace quillmar::automationsources

#include "moc_FolderWatcher.cpp"
