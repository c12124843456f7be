#pragma once
// The runtime's job starter of automation runs: the runtime pack's health checked first, then
// the run sent where the runtime selector chose: a new boxed worker (the local container
// engine or Docker), a native worker on this computer, a worker that is already running, or a
// verified runtime host.
//
// Every failure is thrown as `AutomationEngineError::invalid` with one sentence for the user,
// which the engine records as the run's failure; when a launch fails its reason is on the
// status line and the sentence ends "(see status)".
//
// Where it is stricter than the plain recipe:
// - a boxed run stages only attachments whose spooled copy resolves (links followed) to a
//   regular file inside the attachment spool, under the last component of the attachment's
//   name through the spool's sanitiser, never "", "." or "..": neither a hostile name nor a
//   spool path naming another file of this computer reaches the box or the staging folder;
// - a native run works in a folder of its own, "<native base>/<job slug>/<run id>", so two
//   runs of one job never share a folder, a tag flag or their hook approvals, and no job name
//   climbs out of the native base.
//
// Main thread only; the paths hold this dispatch weakly across every wait.

#include "QuillmarCompanion/Runtime/Ports/IAutomationPackGate.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/Automation/AutomationEvent.h"
#include "models/AutomationRules/Automation.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Skills/Skill.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class AutomationService;
class IFleet;
class IStatusLine;
class RuntimeStores;

// One native worker to start for a run.
struct NativeAutomationStart {
    AgentProvider provider = AgentProvider::claudeCode;
    QString name;
    QString role;
    QString folder;
    QString runtime;
    std::optional<QString> backend;
    // What the agent configuration files admitted, for the adapter.
    QList<MCPServerLaunch> servers;
    StringMap metadata;
};

// What the native path asks of the launch side.
class INativeAutomationStarts {
public:
    virtual ~INativeAutomationStarts() = default;
    // The folder native workers' folders are made under.
    [[nodiscard]] virtual QString nativeWorkspaceBase() const = 0;
    // The catalog option's provider for the runtime and backend, else the runtime name's own.
    [[nodiscard]] virtual AgentProvider providerFor(const QString& runtime,
                                                    const std::optional<QString>& backend) const = 0;
    // The skills with the built-in result skill added, and the installed packs' skills, keyed
    // by the Solution.
    [[nodiscard]] virtual QList<Skill> skillsForStaging(const QList<Skill>& skills, const QString& solutionID) = 0;
    // Writes the agent's MCP file and the skills' files into the folder (failures are logged
    // and go no further); the servers admitted.
    [[nodiscard]] virtual QCoro::Task<QList<MCPServerLaunch>> writeAgentFiles(QString runtime,
                                                                             QList<MCPServer> servers,
                                                                             QList<Skill> skills, QString workerName,
                                                                             QString folder) = 0;
    // The provider's start; none when it failed (the status line says why).
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerID>> start(NativeAutomationStart start) = 0;
};

class AutomationRunDispatch final : public QObject {
    Q_OBJECT
public:
    // Automation, event, run id, prompt, server id.
    using CloudDispatch = std::function<QCoro::Task<WorkerID>(Automation, AutomationEvent, QString,
                                                              std::optional<QString>, std::optional<QString>)>;

    struct Deps {
        ServiceBasics basics;
        // The pending runs by worker name and the boxed start with its registration wait.
        QPointer<AutomationService> service = {};
        LateBound<IFleet> fleet{QStringLiteral("AutomationRunDispatch.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("AutomationRunDispatch.stores")};
        LateBound<IStatusLine> status{QStringLiteral("AutomationRunDispatch.status")};
        LateBound<INativeAutomationStarts> native{QStringLiteral("AutomationRunDispatch.native")};
        LateBound<IAutomationPackGate> packGate{QStringLiteral("AutomationRunDispatch.packGate")};
        // The cloud path; none: a cloud run fails with `kNoCloud`.
        CloudDispatch cloud = nullptr;
        // The attachment spool's folder; empty: no attachment is staged.
        std::function<QString()> spoolFolder = nullptr;
        // Boxed runs' staging folders are made under it.
        QString stagingRoot = {};
        // What keeps a box from starting now; none: a box could start (or nothing is known).
        std::function<std::optional<QString>()> boxUnavailable = nullptr;
    };

    static constexpr QStringView kRuntimeGone = u"Companion runtime is unavailable";
    static constexpr QStringView kInboxSuffix = u":/app/inbox";
    static constexpr QStringView kContainerInbox = u"/app/inbox";
    static constexpr QStringView kPlanFile = u"_plan.json";
    static constexpr QStringView kNotStaged = u"Automation attachment could not be staged: ";
    static constexpr QStringView kWorkerGone = u"the selected worker is no longer available";
    static constexpr QStringView kNoTask = u"no task to send to the existing worker";
    static constexpr QStringView kNotTasked = u"couldn't task the existing worker: ";
    static constexpr QStringView kFlowNotNative =
        u"this Flow has more than one step, and steps only hand off to each other in a sandboxed box today \u2014 "
        u"set this automation to Automatic or the sandbox";
    // Said of a Flow set to Automatic or the sandbox when no box could start, before the reason.
    static constexpr QStringView kFlowNoBox =
        u"this Flow has more than one step, and its steps hand off to each other only in a sandboxed box, which "
        u"can't start on this computer now: ";
    static constexpr QStringView kNoFolder = u"couldn't create the worker folder: ";
    static constexpr QStringView kNotNative = u" can't be launched natively on this computer";
    static constexpr QStringView kNativeFailed = u"native worker spawn failed (see status)";
    static constexpr QStringView kNoCloud = u"no verified machine is usable right now";
    static constexpr QStringView kRole = u"Automation";
    static constexpr QStringView kAutomationIDKey = u"automationID";
    static constexpr QStringView kRunIDKey = u"runID";
    static constexpr QStringView kSolutionIDKey = u"solutionID";

    explicit AutomationRunDispatch(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The job starter: the pack gate, then the path of `selected`; the serving worker's id.
    [[nodiscard]] QCoro::Task<WorkerID> spawnAutomationJob(Automation automation, AutomationEvent event, QString runID,
                                                           std::optional<QString> prompt,
                                                           automationkit::SelectedRuntime selected);

    // A new worker in a box, staged with the event's files and the Flow's plan.
    [[nodiscard]] QCoro::Task<WorkerID> dispatchAutomationContainer(Automation automation, AutomationEvent event,
                                                                    QString runID, std::optional<QString> prompt,
                                                                    bool docker);
    // The run's task as a new turn of a worker that is already running.
    [[nodiscard]] QCoro::Task<WorkerID> dispatchAutomationToWorker(Automation automation, WorkerID worker,
                                                                   std::optional<QString> prompt);
    // The recipe's agent as a native worker on this computer.
    [[nodiscard]] QCoro::Task<WorkerID> dispatchAutomationNative(Automation automation, QString runID,
                                                                 std::optional<QString> prompt);

    // The boxed worker's name: the job name's slug, "-" and the first five characters of the
    // run id lower-cased without its dashes.
    [[nodiscard]] static QString boxedWorkerName(const QString& jobName, const QString& runID);
    // The name an attachment is staged under: the last component of its name through the
    // spool's sanitiser; none for "", "." and "..".
    [[nodiscard]] static std::optional<QString> stagedName(const QString& attachmentName);
    // The spooled file when `spoolPath` resolves to a regular file inside `spoolFolder`.
    [[nodiscard]] static std::optional<QString> spooledFile(const QString& spoolPath, const QString& spoolFolder);
    // "<base>/<job slug>/<run id as a folder name>".
    [[nodiscard]] static QString nativeWorkerFolder(const QString& base, const QString& displayName,
                                                    const QString& runID);

private:
    void setStatus(const QString& line);
    // The files staged into `staging`, in order; a file that cannot be staged is told on the
    // status line.
    QStringList stageAttachments(const QList<EventAttachment>& attachments, const QString& staging);

    Deps m_deps;
};

// The automation centre's job starter over `dispatch`: "Companion runtime is unavailable" once
// it is gone.
[[nodiscard]] std::function<QCoro::Task<WorkerID>(Automation, AutomationEvent, QString, std::optional<QString>,
                                                  automationkit::SelectedRuntime)>
spawnJobThrough(QPointer<AutomationRunDispatch> dispatch);

} // namespace quillmar::runtime
