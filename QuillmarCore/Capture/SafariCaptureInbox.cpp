/*
 * Brings captures from the drop folder to the handle through one routine, drain, which start, the
 * folder watch, the sweep timer and both release calls lead to. The file names are the working
 * state: a waiting name becomes a claimed one, and the file is then deleted or renamed back.
 * Drains share m_holdUntil, which is tested once as a pass begins. A pass gives up the thread only
 * while it awaits the hand-over, and after that wait the inbox itself may be gone.
 */
#include "QuillmarCore/Capture/SafariCaptureInbox.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Capture/DropFolderFiles.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"

#include <QFileSystemWatcher>
#include <QPointer>

#include <algorithm>

namespace quillmar {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcSafariCaptureInbox, QUILLMAR_LOG_CORE, "safari-capture-inbox")

void logError(const QString& line)
{
    qCCritical(lcSafariCaptureInbox).noquote() << line;
}

void logInfo(const QString& line)
{
    qCInfo(lcSafariCaptureInbox).noquote() << line;
}

// A capture waiting to be claimed: a visible ".json" name, letter case counting.
bool isWaitingName(const QString& name)
{
    // "A.json" is waiting; ".A.json", "A.JSON" and "A.json.claimed" are not.
    return name.endsWith(CaptureContainer::kDropFileSuffix) && !name.startsWith(u'.');
}

QStringList sortedNames(const QString& folder)
{
    // The listing comes in no order, so it is sorted by character code, which puts "B.json" before
    // "a.json".
    QStringList names = dropfiles::entryNames(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The capture a drop file holds, when it is one with something to file, read as strictly as
// the capture server reads one.
std::optional<BrowserCapture> decodeCapture(const QByteArray& bytes)
{
    // The decoder refuses a payload by throwing. As an empty result, that refusal makes drain
    // delete the file and pending leave it out.
    try {
        return CaptureIngress::decodeCapture(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::unique_ptr<QFileSystemWatcher> watchFolder(const QString& folder)
{
    auto watcher = std::make_unique<QFileSystemWatcher>();
    if (!watcher->addPath(folder))
        return nullptr;
    return watcher;
}

// The hand-over's answer; one that fails counts as "not now", so the capture waits for a
// later drain instead of being lost or left claimed.
QCoro::Task<CaptureHandover> handOver(SafariCaptureInbox::Handle handle, BrowserCapture capture)
{
    // The call stands inside the try together with the await, so a handle that throws before it
    // returns a task is answered in the same way as one whose task fails.
    try {
        co_return co_await handle(std::move(capture));
    } catch (const std::exception& error) {
        co_return CaptureHandover::deferred(messageOf(error));
    } catch (...) {
        co_return CaptureHandover::deferred(QStringLiteral("the capture could not be filed"));
    }
}

} // namespace

SafariCaptureInbox::SafariCaptureInbox(QString appGroup, Handle handle, const Clock& clock, QObject* parent,
                                       WatchOpener openWatch)
    : QObject(parent),
      m_appGroup(std::move(appGroup)),
      m_handle(std::move(handle)),
      m_clock(clock),
      m_openWatch(openWatch ? std::move(openWatch) : WatchOpener(&watchFolder)),
      m_tasks(new async::LaunchedTasks(this))
{
}

SafariCaptureInbox::~SafariCaptureInbox()
{
    stop();
}

std::optional<QString> SafariCaptureInbox::incomingFolder()
{
    std::optional<QString> folder = CaptureContainer::incomingFolder(m_appGroup);
    if (!folder)
        logError(QStringLiteral("safari inbox unavailable: no app group container"));
    return folder;
}

void SafariCaptureInbox::start()
{
    // A second start would put back the claims of drains still handing over.
    if (m_watcher || m_sweep)
        return;
    const std::optional<QString> folder = incomingFolder();
    if (!folder)
        return;
    // Claims go back before the first drain, which then finds them waiting. After it, they could
    // not be told from the claims that drain has just made.
    reclaimInterrupted(*folder);
    launchDrain();
    m_watcher = m_openWatch(*folder);
    if (m_watcher)
        connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &SafariCaptureInbox::launchDrain);
    else
        logError(u"safari inbox watch failed to open " + *folder);
    // The sweep starts even when the watch could not be opened, and is then the only thing that
    // notices new files. The inbox can therefore be sweeping without watching.
    m_sweep = std::make_unique<async::ClockTimer>(m_clock);
    armSweep();
}

void SafariCaptureInbox::stop()
{
    // A drain already under way is not ended by this. Since the hold stays too, a start within
    // that minute puts claims back, but its first drain does nothing.
    m_sweep.reset();
    m_watcher.reset();
}

bool SafariCaptureInbox::isWatching() const
{
    return m_watcher != nullptr;
}

bool SafariCaptureInbox::isSweeping() const
{
    return m_sweep != nullptr;
}

void SafariCaptureInbox::armSweep()
{
    // The timer is this object's, so its callback never outlives it.
    m_sweep->start(kSweepInterval, [this] {
        // Each firing arms the next one, so the sweep goes on until stop destroys the timer.
        launchDrain();
        armSweep();
    });
}

void SafariCaptureInbox::launchDrain()
{
    m_tasks->launch(QStringLiteral("safari capture drain"), drain());
}

void SafariCaptureInbox::reclaimInterrupted(const QString& folder)
{
    for (const QString& name : dropfiles::entryNames(folder)) {
        // "A.json.claimed" loses its last 8 characters and becomes "A.json". If a file of that
        // name has arrived meanwhile, the move fails and the claim stays as it is.
        if (!name.endsWith(kClaimSuffix))
            continue;
        (void)dropfiles::moveWithoutReplacing(folder + u'/' + name,
                                              folder + u'/' + name.chopped(kClaimSuffix.size()));
        logInfo(u"safari capture reclaimed after interruption: " + name);
    }
}

QCoro::Task<void> SafariCaptureInbox::drain()
{
    // Put back at 100 s, a capture holds drains until 160 s: one at 140 s returns here, one at
    // exactly 160 s goes ahead. A pass already in its loop does not look at the hold again.
    if (m_holdUntil && m_clock.continuousNow() < *m_holdUntil)
        co_return;
    const std::optional<QString> folder = incomingFolder();
    if (!folder)
        co_return;
    QPointer<SafariCaptureInbox> self(this);
    // A copy in the coroutine's own frame, so the call does not rest on a member of an inbox that
    // may be destroyed during the wait.
    const Handle handle = m_handle;
    for (const QString& name : sortedNames(*folder)) {
        if (!isWaitingName(name))
            continue;
        const QString waiting = *folder + u'/' + name;
        // The claimed name no longer ends in the drop file suffix, so other drains and pending
        // pass over it while the hand-over is awaited.
        const QString claimed = waiting + kClaimSuffix;
        // Another drain got there first, or the file went away.
        if (!dropfiles::moveWithoutReplacing(waiting, claimed))
            continue;
        const dropfiles::PayloadRead read = dropfiles::readPayload(claimed, kMaxPayloadBytes);
        // Nothing could be read, so the entry goes without a line in the log. A file that is too
        // large or does not decode is deleted as well, but reported below.
        if (read.kind == dropfiles::PayloadReadKind::unreadable) {
            dropfiles::removeEntry(claimed);
            continue;
        }
        const std::optional<BrowserCapture> capture =
            read.kind == dropfiles::PayloadReadKind::bytes ? decodeCapture(read.bytes) : std::nullopt;
        if (!capture) {
            dropfiles::removeEntry(claimed);
            logError(u"safari capture discarded: unreadable payload in " + name);
            continue;
        }
        const CaptureHandover answer = co_await handOver(handle, *capture);
        // The answer is acted on even when the inbox went meanwhile: only the hold needs it.
        switch (answer.kind) {
        case CaptureHandover::Kind::accepted:
            dropfiles::removeEntry(claimed);
            logInfo(u"safari capture " + name + u" accepted: " + answer.text);
            break;
        case CaptureHandover::Kind::refused:
            dropfiles::removeEntry(claimed);
            logError(u"safari capture " + name + u" refused: " + answer.text);
            break;
        case CaptureHandover::Kind::deferred:
            (void)dropfiles::moveWithoutReplacing(claimed, waiting);
            logInfo(u"safari capture " + name + u" waiting: " + answer.text);
            // Putting the file back changes the folder, which the watch may report. Without the
            // hold, the drain this launches would hand over the same capture again at once.
            if (self)
                m_holdUntil = m_clock.continuousNow() + kHold;
            co_return;
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<void> SafariCaptureInbox::releaseHold()
{
    // Cleared first, because drain would otherwise return at its opening test.
    m_holdUntil.reset();
    co_await drain();
}

void SafariCaptureInbox::launchReleaseHold()
{
    m_holdUntil.reset();
    launchDrain();
}

QList<SafariCaptureInbox::PendingCapture> SafariCaptureInbox::pending()
{
    const std::optional<QString> folder = incomingFolder();
    if (!folder)
        return {};
    QList<PendingCapture> waiting;
    for (const QString& name : sortedNames(*folder)) {
        if (!isWaitingName(name))
            continue;
        const dropfiles::PayloadRead read = dropfiles::readPayload(*folder + u'/' + name, kMaxPayloadBytes);
        // A file that cannot be read or decoded is only left out of the list; deleting it is left
        // to drain. Captures already claimed are not listed either.
        if (read.kind != dropfiles::PayloadReadKind::bytes)
            continue;
        if (std::optional<BrowserCapture> capture = decodeCapture(read.bytes))
            waiting.append(PendingCapture{name, std::move(*capture)});
    }
    return waiting;
}

void SafariCaptureInbox::discard(const QString& name)
{
    // A leading period also keeps a writer's file that is still being written.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u"..") || name.startsWith(u'.'))
        return;
    const std::optional<QString> folder = incomingFolder();
    if (!folder)
        return;
    dropfiles::removeEntry(*folder + u'/' + name);
}

} // namespace quillmar

#include "moc_SafariCaptureInbox.cpp"
