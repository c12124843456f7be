#pragma once
// Turning an automation published on the web into work in a case. `attachWorkflow` fetches
// the file (through the fetcher, which holds the allowed sources and limits), tells one of our
// own templates from an n8n workflow export (through the file reader), stages what the worker
// reads under the staging root by fixed names only ("workflow-<case>/workflow.json" and the
// brief "workflow-<case>__brief/AGENTS.md"), gives the case's automation task its intent, its
// attachments and one step task per step, and boots a worker for the case: "n8n-runner" for a
// workflow, "general" for a template (`installTemplate`). A failure is logged and, once the
// file was asked for, recorded on the case's first top-level task (`refuseImport`).
//
// Keys: a workflow's worker gets the user's stored keys for the n8n credentials its nodes need
// (only complete sets) as container environment, but only after the user said yes to "Give
// <workflow> the keys for <types>?" through the approval ask path. The question names the
// credential types, never a value; a refusal, an expiry or an ask that could not be sent boots
// the worker without keys and notes the missing credentials on the automation task. A key value
// is read only in `importCredentials`, goes only into the boot's variables, and is never
// logged, staged, written to a task or put in a message; the account it sits under is never
// logged either.
//
// A question still waiting when the companion stops is not lost: each waiting boot is kept in
// a small record of its own beside the case's staged workflow ("workflow-<case>/keys-<question
// id>.json": the case, the task, the title and the credential types with their variable names,
// never a key), removed once the question is answered. `resumeWaitingBoots` reads them again
// after a restart: one whose question is still pending waits for its answer as before; one whose
// question is no longer pending (the restart settled it as not approved, though the user never
// answered it) is asked again, under a new question and record. A record that does not read back
// exactly is refused and logged, and nothing is booted from it.
//
// Main thread only. Nothing here throws.

#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"

#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Workspaces/WorkflowBrief.h"

#include "models/Automation/N8NConnectorMap.h"
#include "models/AutomationRules/QuillmarTemplate.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quillmar {
class Clock;
struct WorkTask;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class IApprovalAsk;
class IAutomationFileReader;
class ICatalogMirror;
class ICredentialVault;
class IWorkflowFetcher;

class WorkflowImport final : public QObject, public IBridgeGateway {
    Q_OBJECT
public:
    // What the import reaches of the runtime; an empty member counts as having nothing (no
    // session store, no stored key, no catalog, no way to ask, no worker booted).
    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        std::shared_ptr<IWorkflowFetcher> fetcher;
        std::shared_ptr<IAutomationFileReader> reader;
        std::shared_ptr<ICredentialVault> vault;
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        // The folder the run folders of workflows are made in.
        QString stagingRoot;
        // Writes the brief for the case's run (`TaskService::stageWorkflowBrief`).
        std::function<void(const QString&, const workspaces::WorkflowBrief::Origin&, const QUuid&)> stageBrief;
        // The recipe auto-boot: case, recipe, label, variables.
        std::function<void(const WorkSessionID&, const QString&, const QString&, const StringMap&)> boot;
        // Where the keys question goes, and the decisions that are not about keys.
        std::shared_ptr<IApprovalAsk> ask;
        std::shared_ptr<IBridgeGateway> gateway;
        // Starts a background task nobody waits for.
        std::function<void(QString, QCoro::Task<void>)> launch;
        // The ids of the questions still pending in the approvals store; none when it cannot
        // be read (the records then wait for the next start).
        std::function<QCoro::Task<std::optional<QSet<QUuid>>>()> pendingQuestions;
    };

    inline static const QString kFallbackTitle = QStringLiteral("Imported automation");
    inline static const QString kWorkflowRecipe = QStringLiteral("n8n-runner");
    inline static const QString kTemplateRecipe = QStringLiteral("general");
    inline static const QString kWorkflowCreator = QStringLiteral("workflow-import");
    inline static const QString kTemplateCreator = QStringLiteral("template-import");
    inline static const QString kWorkflowFileName = QStringLiteral("workflow.json");
    inline static const QString kBriefAttachment = QStringLiteral("brief/AGENTS.md");
    inline static const QString kWorkflowAttachment = QStringLiteral("inbox/workflow.json");
    // The largest record of a waiting boot that is read back.
    static constexpr qsizetype kMaxWaitingRecordBytes = 64 * 1024;

    explicit WorkflowImport(const Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] Ports& ports() { return m_ports; }

    QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now);
    // Records the failure on the case's first top-level task; a case without one keeps it in
    // the log only.
    QCoro::Task<void> refuseImport(WorkSessionID sessionID, tasks::TaskRefusal refusal, Date now);
    QCoro::Task<void> installTemplate(QuillmarTemplate parsed, QString name, QString rawURL, WorkSessionID sessionID,
                                      Date now);
    // The stored key of every variable of the credentials ("quillmar.byok." and the exact
    // variable name); a key that is missing, unreadable, not UTF-8 or empty is left out.
    QCoro::Task<StringMap> importCredentials(QList<N8NConnectorMap::CredentialBinding> credentials);

    // A decision on a keys question is taken here; any other goes on to the gateway.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) override;
    // After a restart: the boots the last run left waiting for their keys question, read from
    // their records; each waits again while its question is pending, else is asked again.
    QCoro::Task<void> resumeWaitingBoots();

    // The staging folder of the case's workflow: "workflow-<case, upper-case UUID>".
    [[nodiscard]] QString workflowFolder(const WorkSessionID& sessionID) const;
    // "Give <title> the keys for <types>?"
    [[nodiscard]] static QString keysQuestion(const QString& title, const QStringList& types);
    // The keys questions waiting for an answer.
    [[nodiscard]] qsizetype pendingKeyQuestions() const { return m_pending.size(); }
    // The record of the boot waiting on question `requestID`:
    // "workflow-<case>/keys-<question id, upper-case UUID>.json".
    [[nodiscard]] QString waitingRecordPath(const WorkSessionID& sessionID, const QUuid& requestID) const;

private:
    // A workflow's worker waiting for the user's answer about its keys.
    struct WaitingBoot {
        WorkSessionID session;
        WorkTaskID task;
        QString title;
        QList<N8NConnectorMap::CredentialBinding> credentials;
    };

    [[nodiscard]] std::shared_ptr<sessions::SessionManager> sessions() const;
    [[nodiscard]] Date now() const;
    // The case's automation task: a new first task named after the title when the case has
    // none, else the first top-level task; none when neither exists.
    [[nodiscard]] static std::optional<WorkTask> automationTask(sessions::SessionManager& manager,
                                                                const WorkSessionID& session, const QString& title,
                                                                Date at);
    // One child task of the automation task per step, in order; the number created.
    [[nodiscard]] static qsizetype addSteps(sessions::SessionManager& manager, const WorkSessionID& session,
                                            const WorkTaskID& parent, const QStringList& steps,
                                            const QString& creator, const QString& topic, Date at);
    void makeWorkflowFolder(const WorkSessionID& session) const;
    void askForKeys(WaitingBoot waiting, QStringList types);
    void declineKeys(const WaitingBoot& waiting);
    void boot(const WorkSessionID& session, const QString& recipe, const QString& label, const StringMap& variables);
    QCoro::Task<void> bootWithKeys(QUuid requestID, WaitingBoot waiting);
    // The record of a waiting boot, written whole before its question goes out; false when it
    // could not be written (the question then does not outlive a restart).
    bool keepWaiting(const QUuid& requestID, const WaitingBoot& waiting) const;
    void forgetWaiting(const WorkSessionID& session, const QUuid& requestID) const;
    // The waiting boot a record holds, when it reads back exactly: the keys and the types of
    // its values as written, no key twice, its question id that of its file name and its case
    // that of its folder; else the reason it was refused.
    [[nodiscard]] static std::variant<WaitingBoot, QString> readWaiting(const QByteArray& bytes,
                                                                       const QUuid& requestID,
                                                                       const WorkSessionID& folderCase);

    const Clock& m_clock;
    Ports m_ports;
    QHash<QUuid, WaitingBoot> m_pending;
    // Questions answered yes whose worker is still being booted; their records stay until then.
    QSet<QUuid> m_booting;
};

} // namespace quillmar::runtime
