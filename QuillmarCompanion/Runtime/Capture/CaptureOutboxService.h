#pragma once
// The runtime's outbox records: the documents waiting in each case's shared outbox
// (`outboxDocumentsBySession`, which the registry snapshot carries to the phones), the
// phone's listings of an outbox, and the report of an install check.
//
// Main thread only. The listings read the disk synchronously (attributes only, never file
// contents); `outboxDocumentsBySession` is written only by `refreshSessionOutbox`, and only
// when the list of a case changed.

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IDocumentRestyler.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxListing.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Capture/InstallEvalResult.h"
#include "models/Capture/OutboxDocument.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class FleetService;
class RuntimeStores;
class SandboxService;
class StatusService;

class CaptureOutboxService final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Application Support; empty when the system lists none.
        QString applicationSupport;
        LateBound<FleetService> fleet{QStringLiteral("CaptureOutboxService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("CaptureOutboxService.stores")};
        LateBound<StatusService> status{QStringLiteral("CaptureOutboxService.status")};
        LateBound<IIdentity> identity{QStringLiteral("CaptureOutboxService.identity")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("CaptureOutboxService.broadcaster")};
        LateBound<IOutboxSurfacing> surfacing{QStringLiteral("CaptureOutboxService.surfacing")};
        // The re-render of a case's document: the renderers, the engines that run them, and the
        // outbox centre that lists the result.
        LateBound<IDocumentRestyler> restyler{QStringLiteral("CaptureOutboxService.restyler")};
        LateBound<SandboxService> engines{QStringLiteral("CaptureOutboxService.engines")};
        LateBound<IOutboxCenter> outboxCenter{QStringLiteral("CaptureOutboxService.outboxCenter")};
        // Runs the container engine's programs for a re-render.
        process::CommandRunner engineRunner = process::CommandRunner::live();
    };

    // The answer when the case's solution has no renderer.
    static constexpr QStringView kNoRendererSentence =
        u"This case doesn\u2019t produce a document Quillmar knows how to re-render.";

    using DocumentsBySession = QHash<WorkSessionID, QList<OutboxDocument>>;

    explicit CaptureOutboxService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The documents waiting in each case's shared outbox; a case without any has no entry.
    [[nodiscard]] const DocumentsBySession& outboxDocumentsBySession() const { return m_bySession.get(); }

    // Lists the case's shared outbox again, leaving out what the case's workers already
    // showed in their chats, with the case's only worker as author (none when it has several).
    // True when the stored list was added, replaced or removed.
    bool refreshSessionOutbox(const WorkSessionID& session);
    // Refreshes the outbox of every case this Mac owns (start-up).
    QCoro::Task<void> rescanOwnedOutboxes();
    // Whether the case's shared outbox holds any visible entry other than a link.
    [[nodiscard]] bool sessionOutboxHasFiles(const WorkSessionID& session) const;
    // The case's shared outbox folder; none without Application Support.
    [[nodiscard]] std::optional<QString> sessionOutboxFolder(const WorkSessionID& session) const;

    // Puts the check's sentence into the status line and sends the result to every paired
    // device.
    QCoro::Task<void> reportInstallEval(InstallEvalResult result);
    // The output an externally running worker left for its automation run, handed out once.
    [[nodiscard]] std::optional<QString> pendingAutomationOutput(const WorkerID& worker);
    // "Install check: 87% field accuracy on reference documents." or
    // "Install check failed: <reason or unknown error>."
    [[nodiscard]] static QString installEvalSentence(const InstallEvalResult& result);

    // Renders the case's document again with the template, in the container of the case's
    // worker for the solution's renderer, and has the outbox centre list the cases again
    // after a render. The sentence for the user; none when the case or its folders are not
    // found.
    QCoro::Task<std::optional<QString>> rerenderCaseDocument(WorkSessionID sessionID, QString templateName);
    // The re-render as the session commands reach it. Holds this service weakly.
    [[nodiscard]] std::shared_ptr<ICaptureDocuments> documents();

    // The case outbox listing as other services reach it: a refresh that tells the phones
    // when the list changed. Holds this service weakly.
    [[nodiscard]] std::shared_ptr<IOutboxListing> listing();

Q_SIGNALS:
    void outboxDocumentsBySessionChanged();

private:
    Deps m_deps;
    Tracked<DocumentsBySession> m_bySession{[this] { Q_EMIT outboxDocumentsBySessionChanged(); }};
};

} // namespace quillmar::runtime
