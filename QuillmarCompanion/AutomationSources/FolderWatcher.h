#pragma once
// Watches one folder for new files: each change of the folder's listing (inotify) starts a
// rescan, a new file is taken once it has stayed the same size and date for 2 seconds, its
// settled copy goes into the attachment spool and one "fs.file.added" event carries it.
// Files already in the folder when watching began never fire.
//
// Only regular files are copied; a link or a FIFO gets the "Couldn't spool" line and is not
// tried again.
//
// Threads: every call, and every handler, on the thread the watcher lives in, driven by its
// event loop. A settled file is copied there under the spool's lock (up to 256 MiB), so an
// owner that must not wait for that gives the watcher a thread of its own before `arm`.

#include "QuillmarCompanion/AutomationSources/SourceCallbacks.h"

#include "models/Foundation/Date.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace quillmar {
class Clock;
namespace async {
class ClockTimer;
}
} // namespace quillmar

namespace quillmar::automationsources {

class AttachmentSpool;

class FolderWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr double kSettleSeconds = 2.0;

    // The event source of a watched folder, as a folder trigger names it.
    [[nodiscard]] static QString eventSourceFor(const QString& folderPath);

    FolderWatcher(QString folderPath, QString eventSource, AttachmentSpool& spool, EmitEvent emit, OnStatus onStatus,
                  const Clock& clock, QObject* parent = nullptr);
    ~FolderWatcher() override;

    // How long a new file must stay the same before it fires: kSettleSeconds unless set before `arm`.
    void setSettleSeconds(double seconds);

    // Starts watching and takes the first listing, or sends one line and stays inert.
    void arm();
    // Stops watching without a line.
    void stop();

    [[nodiscard]] bool isWatching() const;

private:
    struct Pending {
        qint64 size = 0;
        Date mtime;
        Date since;
    };
    struct Entry {
        QString name;
        QString path;
        qint64 size = 0;
        Date mtime;
    };

    void handleEvent();
    void scan();
    void takeFirstListing();
    void cancelled();
    [[nodiscard]] std::optional<QList<Entry>> listEntries() const;
    void emitFile(const QString& name, const QString& path);

    QString m_folderPath;
    QString m_eventSource;
    AttachmentSpool* m_spool;
    EmitEvent m_emit;
    OnStatus m_onStatus;
    const Clock* m_clock;
    double m_settleSeconds = kSettleSeconds;

    QFileSystemWatcher* m_watcher = nullptr;
    std::unique_ptr<async::ClockTimer> m_rescan;
    bool m_stopped = false;
    Date m_armTime = Date::distantPast();
    QHash<QString, Date> m_known;
    QHash<QString, Pending> m_pending;
    QSet<QString> m_fired;
    bool m_reportedUnreadable = false;
};

} // namespace quillmar::automationsources
