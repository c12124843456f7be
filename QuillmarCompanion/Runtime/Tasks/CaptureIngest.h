#pragma once
// A page captured in the browser filed into a case: the case it names (or a new one), its
// first top-level task (or a new draft one), the capture's words added to the task's intent,
// the page staged into the case's inbox as HTML and as text and attached to the task, the
// catalogue's capture routes binding the task to a job, a notice for the user and an event
// for the automations. The ingest never runs the task.
//
// The page's HTML is staged as a file and never rendered; staged files are named only by the
// fixed "page-<seconds>[-n].html" / ".md" pattern. A capture whose case id is not a UUID (or
// names no case held here) goes into a new case.
//
// The same owner keeps the list of cases offered to the browser extension and reads staged
// inbox files back for task runs. Main thread only; nothing here throws.

#include "QuillmarCompanion/Runtime/Ports/ICaptureCases.h"

#include "QuillmarCore/Capture/CaptureHandover.h"

#include "models/Capture/BrowserCapture.h"
#include "models/Capture/CaptureIngestResult.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkTask.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::workspaces {
struct SessionWorkspace;
} // namespace quillmar::workspaces

namespace quillmar::runtime {

class IAutomationIntake;
class ICatalogJobs;
class ICatalogMirror;
class CaptureIngest;

// The functions the runtime gives the capture services. Each holds the ingest weakly: once
// the runtime is gone they answer as the service expects of a runtime that is shutting down.

// The capture ingress server's filing of a posted capture: where it landed, or none (no
// session store, or the runtime gone).
using CaptureIngestFunction = std::function<QCoro::Task<std::optional<CaptureIngestResult>>(BrowserCapture)>;
// The capture ingress server's list of cases offered to the browser extension; empty without
// a session store or once the runtime is gone.
using CaptureCasesFunction = std::function<QList<CaptureCase>()>;
// The browser capture inbox's hand-over of one drained capture (`SafariCaptureInbox::Handle`).
using CaptureHandoverFunction = std::function<QCoro::Task<CaptureHandover>(BrowserCapture)>;

[[nodiscard]] CaptureIngestFunction captureIngestFunction(std::weak_ptr<CaptureIngest> ingest);
[[nodiscard]] CaptureCasesFunction captureCasesFunction(std::weak_ptr<CaptureIngest> ingest);
[[nodiscard]] CaptureHandoverFunction captureHandoverFunction(std::weak_ptr<CaptureIngest> ingest);

// The capture ingress server as the ingest reaches it. Empty while no server runs: then the
// case list is published nowhere.
struct CaptureIngressHook {
    // Writes the cases where the browser extension reads them.
    std::function<void(const QList<CaptureCase>&)> publishCases;
};

class CaptureIngest final : public ICaptureCases {
public:
    // The case list offered to the browser extension holds at most this many cases.
    static constexpr qsizetype kCaseLimit = 25;
    // The text version of a staged page is cut at this many characters.
    static constexpr qsizetype kPageTextLimit = 200000;
    static constexpr QStringView kEventType = u"browser.capture.received";

    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        std::function<std::shared_ptr<ICatalogJobs>()> jobs;
        std::function<std::shared_ptr<IAutomationIntake>()> automation;
        // This computer's device id, the owner of the cases made for captures.
        std::function<DeviceID()> deviceID;
        // The user's Application Support folder; empty: none, and no page is staged.
        QString applicationSupport;
        // Refreshes the registry state and broadcasts it to the paired devices.
        std::function<QCoro::Task<void>()> syncRegistry;
        // Shows a notice to the user at once (title, body).
        std::function<void(const QString&, const QString&)> notify;
        const Clock* clock = nullptr;
    };

    // A staged inbox file read back: its name and bytes.
    struct InboxFile {
        QString name;
        QByteArray bytes;

        friend bool operator==(const InboxFile&, const InboxFile&) = default;
    };

    CaptureIngest() = default;
    explicit CaptureIngest(Ports ports) : m_ports(std::move(ports)) {}
    [[nodiscard]] Ports& ports() { return m_ports; }

    // Set by the capture ingress server while it runs; an empty hook when it stops.
    void setIngressHook(CaptureIngressHook hook) { m_ingress = std::move(hook); }
    [[nodiscard]] bool ingressRunning() const { return bool(m_ingress.publishCases); }

    // Files the capture; none only without a session store.
    [[nodiscard]] QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture);
    // Binds the task to the job the catalogue's capture routes pick: the job's name, or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> routeCapturedTask(BrowserCapture capture, WorkTask task, Date at);
    // Tells the user the capture is filed (and the job it is ready to run as).
    void notifyCaptureFiled(const BrowserCapture& capture, const std::optional<QString>& jobName) const;
    // Hands the capture to the automations as a "browser.capture.received" event, with the
    // staged page spooled as its attachment.
    QCoro::Task<void> spoolCaptureForAutomations(BrowserCapture capture, WorkSessionID session,
                                                 std::optional<QString> pageFile);
    // Gives the case list to the capture ingress server; nothing while none runs.
    [[nodiscard]] QCoro::Task<void> publishCaptureCases() override;
    // The cases offered to the browser extension; empty without a session store.
    [[nodiscard]] QList<CaptureCase> captureCases() const;

    // The notice for a filed capture (title, body).
    [[nodiscard]] static std::pair<QString, QString> filedNotice(const BrowserCapture& capture,
                                                                 const std::optional<QString>& jobName);
    // The hand-over answer for an ingest's outcome.
    [[nodiscard]] static CaptureHandover handover(const std::optional<CaptureIngestResult>& result);
    // An "inbox/…" attachment path read back from the workspace's inbox folder (by its last
    // component); none for other paths and unreadable files.
    [[nodiscard]] static std::optional<InboxFile> inboxAttachment(const QString& path,
                                                                  const workspaces::SessionWorkspace& workspace);

private:
    Ports m_ports;
    CaptureIngressHook m_ingress;
};

} // namespace quillmar::runtime
