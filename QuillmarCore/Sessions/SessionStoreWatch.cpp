/*
 * Notices when the session store's files are written and has the manager take in what changed. A
 * file signal starts a short timer, the timer starts a look, and the look compares the store's
 * data version with the last one taken in before it asks the manager for anything.
 */
#include "QuillmarCore/Sessions/SessionStoreWatch.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

namespace quillmar::sessions {

namespace {

// SQLite in write-ahead mode puts commits into the "-wal" file first, so the main file alone would
// not show them.
QStringList watchedFiles(const QString& path)
{
    return {path, path + QStringLiteral("-wal")};
}

} // namespace

SessionStoreWatch::SessionStoreWatch(const std::shared_ptr<SessionManager>& manager, QObject* parent)
    : QObject(parent), m_manager(manager)
{
    // Without a stored file nothing is connected or queued, and the watch stays idle.
    if (!manager || !manager->store() || manager->store()->path().isEmpty())
        return;
    m_path = manager->store()->path();
    m_files = new QFileSystemWatcher(this);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleDelay);
    connect(m_files, &QFileSystemWatcher::fileChanged, this, &SessionStoreWatch::fileTouched);
    connect(m_settle, &QTimer::timeout, this, [this] { (void)look(this); });
    m_version = manager->loadedDataVersion();
    rewatch();
    // What was written between the loading and the watch's start, looked at once the caller has
    // connected: the store can answer before the look would wait, and the look would then tell
    // of what it took in while no one could hear it yet.
    QMetaObject::invokeMethod(this, [this] { (void)look(this); }, Qt::QueuedConnection);
}

SessionStoreWatch::~SessionStoreWatch() = default;

void SessionStoreWatch::fileTouched()
{
    // A running timer is not restarted, so a steady stream of writes cannot put the look off for
    // ever.
    if (!m_settle->isActive())
        m_settle->start();
}

// QFileSystemWatcher drops a file that is removed or replaced, and the "-wal" file may appear
// later, so each look adds what is missing.
void SessionStoreWatch::rewatch()
{
    const QStringList watched = m_files->files();
    for (const QString& file : watchedFiles(m_path))
        if (!watched.contains(file) && QFileInfo::exists(file))
            m_files->addPath(file);
}

QCoro::Task<void> SessionStoreWatch::look(QPointer<SessionStoreWatch> self)
{
    // One look at a time: a call during a wait only asks the running look for another round.
    if (self->m_looking) {
        self->m_lookAgain = true;
        co_return;
    }
    self->m_looking = true;
    do {
        self->m_lookAgain = false;
        self->rewatch();
        const std::shared_ptr<SessionManager> manager = self->m_manager.lock();
        if (!manager || !manager->store())
            break;
        std::optional<qint64> version;
        try {
            version = co_await manager->store()->dataVersion();
        } catch (...) {
            // A store closing or closed: nothing more to see.
        }
        // The watch may be destroyed during a wait; `self` is then null and no member may be
        // touched.
        if (!self)
            co_return;
        if (!version)
            break;
        // Without a starting version the first one read becomes it. In a do-while loop, `continue`
        // goes to the condition, so this does not spin.
        if (!self->m_version) {
            self->m_version = version;
            continue;
        }
        if (*version == *self->m_version)
            continue;
        const SessionManager::StoredChanges taken = co_await manager->takeInStoredChanges();
        if (!self)
            co_return;
        // m_version stays old, so the look after the delay sees the difference again.
        if (taken == SessionManager::StoredChanges::busy) {
            self->m_settle->start();
            continue;
        }
        // This version was read before the changes were taken in, so a write in between causes one
        // more look instead of being missed.
        self->m_version = version;
        if (taken == SessionManager::StoredChanges::changed)
            Q_EMIT self->storedChangesTaken();
    } while (self && self->m_lookAgain);
    // A receiver of the signal may have deleted the watch, hence the test here and in the loop's
    // condition.
    if (self)
        self->m_looking = false;
}

} // namespace quillmar::sessions

#include "moc_SessionStoreWatch.cpp"
