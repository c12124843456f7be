#pragma once
// The companion's end of the capture drop folder: it watches the folder, claims each waiting
// capture by renaming it ("<name>.claimed"), decodes it and hands it to the filing operation
// it was given, then deletes it or, when the answer is "not now", puts it back and holds
// all draining for a minute. A sweep every 20 seconds catches what the watch misses, and
// claims left by a stop are put back at the next start, so delivery is at least once.
//
// Main thread only. Drains may overlap while one awaits the hand-over: the claim by rename
// gives each capture to exactly one of them. Files are read only when they are regular files
// reached without a link, and never past 64 MiB.

#include "QuillmarCore/Capture/CaptureContainer.h"
#include "QuillmarCore/Capture/CaptureHandover.h"
#include "models/Capture/BrowserCapture.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace quillmar {

class Clock;

namespace async {
class ClockTimer;
class LaunchedTasks;
} // namespace async

class SafariCaptureInbox final : public QObject {
    Q_OBJECT
public:
    // A waiting capture as `pending` lists it, identified by its file name.
    struct PendingCapture {
        QString id;
        BrowserCapture capture;

        QUILLMAR_RECORD_FIELDS(PendingCapture, id, capture)
    };

    // Files one capture; called on this thread, one capture at a time per drain.
    using Handle = std::function<QCoro::Task<CaptureHandover>(BrowserCapture)>;
    // The watch on the drop folder; null when the folder cannot be watched.
    using WatchOpener = std::function<std::unique_ptr<QFileSystemWatcher>(const QString& folder)>;

    static constexpr QStringView incomingPath = CaptureContainer::kIncomingPath;
    static constexpr QStringView kClaimSuffix = u".claimed";
    static constexpr std::chrono::seconds kHold{60};
    static constexpr std::chrono::seconds kSweepInterval{20};
    // The largest message a browser hands a native-messaging host; a larger drop file is not
    // one the handler wrote.
    static constexpr qint64 kMaxPayloadBytes = 64 * 1024 * 1024;

    // Touches no file. `openWatch` defaults to a QFileSystemWatcher on the folder.
    SafariCaptureInbox(QString appGroup, Handle handle, const Clock& clock, QObject* parent = nullptr,
                       WatchOpener openWatch = {});
    ~SafariCaptureInbox() override;

    // Puts interrupted claims back, drains once, and then drains on each change the watch
    // reports and every 20 seconds. Nothing while watching or sweeping, or without a container.
    void start();
    // Ends the watch and the sweep; the hold and every file stay.
    void stop();
    [[nodiscard]] bool isWatching() const;
    [[nodiscard]] bool isSweeping() const;

    // The captures waiting, in name order; nothing is moved, deleted or logged.
    [[nodiscard]] QList<PendingCapture> pending();
    // Deletes one waiting capture; nothing for an empty or hidden name or one with "/" or "..".
    void discard(const QString& name);
    // Ends the hold and drains at once.
    QCoro::Task<void> releaseHold();
    // The same, the drain launched on the inbox's own tasks (for callers that cannot wait).
    void launchReleaseHold();
    // One pass over the drop folder in name order; nothing while the hold lasts.
    QCoro::Task<void> drain();
    // Gives every "….claimed" name in `folder` its name without the suffix again.
    void reclaimInterrupted(const QString& folder);
    // The drop folder (created when missing); none, with a line in the log, without a container.
    [[nodiscard]] std::optional<QString> incomingFolder();

private:
    void launchDrain();
    void armSweep();

    QString m_appGroup;
    Handle m_handle;
    const Clock& m_clock;
    WatchOpener m_openWatch;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::unique_ptr<async::ClockTimer> m_sweep;
    // A point of the clock's continuous time; drains that begin before it do nothing.
    std::optional<std::chrono::nanoseconds> m_holdUntil;
    async::LaunchedTasks* m_tasks;
};

} // namespace quillmar
