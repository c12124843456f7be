#pragma once
// Where the answers to a paired device's questions come from: the phone-link operations that
// answer through the reply they are given (sync, journal, preview, document page, outbox and
// session files, run actions), the lookups whose result the runtime sends itself (screenshot,
// credentials, knowledge, session search), the container engine start before a status report;
// and the voice router, the skill-pack centre and the automation centre's run log.
//
// Main thread only. An operation given a reply answers the sending device through it and
// nothing else; one given a cancellation token stops answering once it is cancelled.

#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"
#include "QuillmarCompanion/Runtime/Ports/IVoiceRouter.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Capture/KnowledgeStoreSummary.h"
#include "models/Catalog/MCPServer.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/JobRunAction.h"
#include "models/Plugins/PluginInstall.h"
#include "models/Skills/Skill.h"
#include "models/Skills/SkillPack.h"
#include "models/Solutions/Solution.h"
#include "protocol/Messages/KnowledgeSnapshot.h"
#include "protocol/Messages/PreviewRequest.h"
#include "protocol/Messages/SessionSearchHit.h"
#include "protocol/Messages/TerminalMessages.h"
#include "protocol/Messages/WorkerCommand.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace quillmar::runtime {

// What a plugin's repository holds, as the skill-pack centre read it.
struct PluginInspection {
    QList<Skill> skills;
    QList<MCPServer> mcpServers;
    QList<Solution> bots;
    QStringList skipped;
    QString sha;
};

class IAnswerSources {
public:
    virtual ~IAnswerSources() = default;

    // The stored worker events after the ordinal and the current snapshot.
    [[nodiscard]] virtual QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) = 0;
    // The last terminal signals.
    [[nodiscard]] virtual QCoro::Task<void> replayTerminalProgress(DeviceReply reply) = 0;
    // The stored screenshot the reference names; none for any other reference.
    [[nodiscard]] virtual QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) = 0;
    // The names of the credential variables this Mac holds a value for.
    [[nodiscard]] virtual QCoro::Task<QStringList> credentialAvailability() = 0;
    [[nodiscard]] virtual QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() = 0;
    [[nodiscard]] virtual QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) = 0;
    [[nodiscard]] virtual QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerSessionJournalRequest(SessionJournalRequestCase request,
                                                                        DeviceID device, DeviceReply reply) = 0;
    // When sandboxed runtimes are on: probes the container engine and starts it when stopped.
    [[nodiscard]] virtual QCoro::Task<void> startContainerEngineIfNeeded() = 0;

    // Answered from tasks of their own, which the runtime's stop cancels.
    [[nodiscard]] virtual QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                                  async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerDocumentPage(DocumentPageRequestCase request,
                                                               DeviceReply reply, async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerOutboxFile(OutboxFileRequestCase request, DeviceReply reply,
                                                             async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> answerSessionFile(SessionFileRequestCase request,
                                                              DeviceReply reply, async::CancellationToken stop) = 0;
    [[nodiscard]] virtual QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                                             async::CancellationToken stop) = 0;

    // The one sentence a failed plugin inspection is told to the user with.
    [[nodiscard]] virtual QString pluginInstallFailureMessage(std::exception_ptr failure) const = 0;
};

// The catch-up of a device that asks what it missed: the answering side of `IAnswerSources`'
// two sync members, which the port's forwarding owner hands to it.
class ISyncAnswers {
public:
    virtual ~ISyncAnswers() = default;
    [[nodiscard]] virtual QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) = 0;
    [[nodiscard]] virtual QCoro::Task<void> replayTerminalProgress(DeviceReply reply) = 0;
};

// The parts of `IAnswerSources` the forwarding owner hands to the runtime's own services:
// the session journal (the supervisors), the session search (the sessions), and the lookups
// and forwards of the phone requests.
class IJournalAnswers {
public:
    virtual ~IJournalAnswers() = default;
    [[nodiscard]] virtual QCoro::Task<void> answerSessionJournalRequest(SessionJournalRequestCase request,
                                                                        DeviceID device, DeviceReply reply) = 0;
};

class ISessionSearch {
public:
    virtual ~ISessionSearch() = default;
    [[nodiscard]] virtual QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) = 0;
};

class IPhoneLookups {
public:
    virtual ~IPhoneLookups() = default;
    [[nodiscard]] virtual QCoro::Task<QStringList> credentialAvailability() = 0;
    [[nodiscard]] virtual QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                                  async::CancellationToken stop) = 0;
};

// The skill-pack centre as a plugin install request and the skill packs card reach it.
class ISkillPackCenter {
public:
    virtual ~ISkillPackCenter() = default;
    // Imports the pack at `url` (trimmed here) at `ref`, keeping the staging flag of a pack
    // installed under the same id; throws a `SkillPackError`, or another error.
    [[nodiscard]] virtual QCoro::Task<SkillPackManifest> importPack(QString url, QString ref,
                                                                    SkillPack::SyncMode syncMode) = 0;
    // Whether the upstream head of the pack's address and ref moved past its recorded commit
    // (true without one); false on any failure.
    [[nodiscard]] virtual QCoro::Task<bool> checkForUpdate(SkillPackManifest manifest) = 0;
    // Deletes the pack's folder; a failure is logged, never thrown.
    virtual void removePack(const QString& id) = 0;
    // The installed packs read from disk, in folder order; none without the pack folder.
    [[nodiscard]] virtual QList<SkillPackManifest> installedManifests() const = 0;
    // Writes the pack's staging flag and gives its manifest; throws when that fails.
    virtual SkillPackManifest setEnabled(bool enabled, const QString& id) = 0;
    // Fetches the plugin and reports what it holds; throws when that fails.
    [[nodiscard]] virtual QCoro::Task<PluginInspection> inspectPlugin(PluginInstallRequest request) = 0;
    // `skills` with the installed packs' skills added; on an id clash the given skill wins.
    [[nodiscard]] virtual QList<Skill> mergingPackSkills(const QList<Skill>& skills) const = 0;
    // The skills to stage into a worker: the given and the packs' skills, with pinned versions
    // applied when a pin ledger exists and `stagingKey` (a solution id) is not empty.
    [[nodiscard]] virtual QList<Skill> skillsForStaging(const QList<Skill>& skills,
                                                        const std::optional<QString>& stagingKey) const = 0;
};

// The automation centre's run log.
class IAutomationHistory {
public:
    virtual ~IAutomationHistory() = default;
    // Answers `automationHistory` through the reply.
    [[nodiscard]] virtual QCoro::Task<void> history(std::optional<QString> automationID, DeviceReply reply) = 0;
};

} // namespace quillmar::runtime
