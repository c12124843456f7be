#pragma once
// Watches the outside sources that automations name and turns what happens there into
// automation events: one folder watcher per watched folder path ("fs.file.added", the
// Tossbin drop zone included) and one poller per polling scheme and target (GitHub, Slack,
// e-mail). `sync` reconciles both with the whole automation list each time the list changes;
// nothing is persisted, so after a restart the first `sync` arms everything anew. Each problem
// with an automation's source is told once through `onStatus` until its key is cleared.
//
// The coordinator owns the attachment spool that folder watchers, the e-mail poller and the
// runtime's capture paths copy files into; none when it did not open.
//
// Threads: the coordinator, its hooks and `sync` live on the main thread. Each folder watcher
// lives on a thread of its own ("quillmar.automation.folderwatcher"), since a settled file is
// copied there under the spool's lock; pollers run on the main thread's event loop. Watchers
// reach the coordinator only through the two forwarders, which hop to the main thread with
// one queued call each and do nothing once the coordinator is gone.

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"
#include "QuillmarCompanion/AutomationSources/SourceCallbacks.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/AutomationRules/Automation.h"
#include "models/AutomationRules/AutomationSourceDescriptor.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QThread;

namespace quillmar {
class Clock;
}

namespace quillmar::automationsources {
class FolderWatcher;
}

namespace quillmar::runtime {

class AutomationSourceCoordinator final : public QObject {
    Q_OBJECT
public:
    // Receives every event any watcher found.
    using EmitHook = std::function<QCoro::Task<void>(AutomationEvent)>;
    using StatusHook = std::function<void(QString)>;
    // The stored credential of a name ("GITHUB_TOKEN"); none when not set. Asynchronous: the
    // keyring is asked on each call.
    using CredentialHook = automationsources::CredentialLookup;
    // The Tossbin drop-zone folder, or an empty string while it is not available.
    using FolderPathHook = std::function<QString()>;

    struct LivePoller {
        QSet<QString> eventTypes;
        std::shared_ptr<automationsources::PollingWatcher> watcher;
    };

    struct PollingBuild {
        QString target;
        QSet<QString> eventTypes;
        automationsources::CredentialLookup credential;
        automationsources::AttachmentSpool* spool = nullptr;
        automationsources::EmitEvent emit;
        automationsources::OnStatus onStatus;
        const Clock* clock = nullptr;
    };

    struct PollingKind {
        QString globHint;
        QString watchLabel;
        // None: the target cannot be watched.
        std::function<std::shared_ptr<automationsources::PollingWatcher>(const PollingBuild&)> make;
    };

    static constexpr QStringView kNoSpool =
        u"Couldn't open the automation attachment spool; folder automations are paused.";
    static constexpr QStringView kWatcherThreadName = u"quillmar.automation.folderwatcher";

    // Opens the spool in `spoolFolder` (empty: none); a spool that does not open is told at the
    // first `sync`.
    AutomationSourceCoordinator(const Clock& clock, QString spoolFolder, QObject* parent = nullptr);
    ~AutomationSourceCoordinator() override;

    // Set by the automation centre; a hook left empty is never called.
    EmitHook emit;
    StatusHook onStatus;
    CredentialHook sourceCredential;
    FolderPathHook tossbinFolderPath;

    // Reconciles the watchers and pollers with the complete automation list. Never throws.
    void sync(const QList<Automation>& automations);

    [[nodiscard]] automationsources::AttachmentSpool* spool() const { return m_spool.get(); }
    // The folder paths watched now, sorted.
    [[nodiscard]] QStringList watchedFolders() const;
    [[nodiscard]] const QMap<QString, QMap<QString, LivePoller>>& pollers() const { return m_pollers; }
    [[nodiscard]] const QSet<QString>& reportedIssues() const { return m_reportedIssues; }

    // The catalog's descriptor of "fs.file.added".
    [[nodiscard]] static const std::optional<AutomationSourceDescriptor>& folderDescriptor();
    // The polling-backed descriptors by event type.
    [[nodiscard]] static const QHash<QString, AutomationSourceDescriptor>& pollingDescriptors();
    // The three polling schemes: "github://", "slack://", "email://".
    [[nodiscard]] static const QMap<QString, PollingKind>& pollingKinds();

private:
    struct FolderEntry {
        QThread* thread = nullptr;
        automationsources::FolderWatcher* watcher = nullptr;
    };

    void syncPollers(const QList<Automation>& automations, const automationsources::EmitEvent& forwardEvent,
                     const automationsources::OnStatus& forwardStatus);
    void reportOnce(const QString& key, const QString& line);
    [[nodiscard]] automationsources::EmitEvent forwardEvent();
    [[nodiscard]] automationsources::OnStatus forwardStatus();
    void armFolder(const QString& path, const QString& eventSource, const automationsources::EmitEvent& forwardEvent,
                   const automationsources::OnStatus& forwardStatus);
    static void retire(const FolderEntry& entry);

    const Clock* m_clock;
    std::map<QString, FolderEntry> m_watchers;
    QMap<QString, QMap<QString, LivePoller>> m_pollers;
    std::unique_ptr<automationsources::AttachmentSpool> m_spool;
    QSet<QString> m_reportedIssues;
    // The forwarded events' hand-offs to `emit`.
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
