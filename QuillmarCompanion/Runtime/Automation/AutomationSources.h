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
// Each e-mail poller keeps what its last sign-in came to; `mailWatches` lists them by mailbox
// and `mailWatchesChanged` tells of every change, a poller armed or stopped included. A change
// of the stored account restarts them (`restartMailWatchers`), so they sign in with it at once;
// each new poller goes on from its predecessor's mark, so no mail is passed over.
//
// Threads: the coordinator, its hooks and `sync` live on the main thread. Each folder watcher
// lives on a thread of its own ("quillmar.automation.folderwatcher"), since a settled file is
// copied there under the spool's lock; pollers run on the main thread's event loop. Watchers
// reach the coordinator only through the two forwarders, which hop to the main thread with
// one queued call each and do nothing once the coordinator is gone.

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/AutomationSources/EmailWatcher.h"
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
        automationsources::EmailConnection emailConnection;
    };

    // An e-mail poller's mailbox and what its last sign-in came to.
    struct MailboxWatch {
        QString mailbox;
        automationsources::EmailSignIn signIn;

        friend bool operator==(const MailboxWatch&, const MailboxWatch&) = default;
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
    // The e-mail pollers armed now, by mailbox; empty when no enabled automation watches mail.
    [[nodiscard]] QList<MailboxWatch> mailWatches() const;
    // Each e-mail poller replaced by a new one that signs in at once (the stored account changed).
    void restartMailWatchers();
    // Where e-mail pollers sign in (a test's own server and authority); the running ones restart.
    void setEmailConnection(automationsources::EmailConnection connection);

    // The catalog's descriptor of "fs.file.added".
    [[nodiscard]] static const std::optional<AutomationSourceDescriptor>& folderDescriptor();
    // The polling-backed descriptors by event type.
    [[nodiscard]] static const QHash<QString, AutomationSourceDescriptor>& pollingDescriptors();
    // The three polling schemes: "github://", "slack://", "email://".
    [[nodiscard]] static const QMap<QString, PollingKind>& pollingKinds();

Q_SIGNALS:
    void mailWatchesChanged();

private:
    struct FolderEntry {
        QThread* thread = nullptr;
        automationsources::FolderWatcher* watcher = nullptr;
    };

    void syncPollers(const QList<Automation>& automations, const automationsources::EmitEvent& forwardEvent,
                     const automationsources::OnStatus& forwardStatus);
    void reportOnce(const QString& key, const QString& line);
    // A poller of `scheme` for `target`, started, its sign-ins told; none when the target cannot
    // be watched. An e-mail poller that replaces `earlier` goes on from its mark in the mailbox.
    [[nodiscard]] std::shared_ptr<automationsources::PollingWatcher>
    startPoller(const QString& scheme, const QString& target, const QSet<QString>& eventTypes,
                const automationsources::EmitEvent& forwardEvent, const automationsources::OnStatus& forwardStatus,
                const automationsources::PollingWatcher* earlier = nullptr);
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
    automationsources::EmailConnection m_emailConnection;
    // The forwarded events' hand-offs to `emit`.
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
