#pragma once
// The one step every start of a worker ends in (`launchAdapter`): the caller brings a ready
// adapter and a folder; the step checks that the runtime can drive the adapter, registers a
// new worker (or rebinds a listed one), keeps the adapter among the attached ones, starts it
// in the folder, starts its event pump and reports the outcome on the status line and to the
// phones.
//
// Where it is stricter than the plain recipe:
// - at most "companion.maxAttachedWorkers" workers (64 unless set) are attached or being
//   attached at once; a new one beyond that is refused on the status line, since starts also
//   come from a paired phone;
// - status lines that carry a name or an adapter's error lose their control characters and
//   are cut to 200 characters;
// - every attached adapter's permission requests go to the approval intake, and its chat to
//   the worker's chat, from its own threads through this service's guard: nothing is done
//   once the runtime or the attachment is gone.
//
// A worker that registers under the name an automation run waits on is marked with the run
// ("automationID", "runID"), and the waiting dispatch is answered once the attach ended.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IApprovalIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerSessionFiling.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::adapters {
class AgentAdapter;
}

namespace quillmar::runtime {

class IAutomationRuns;
class IFleet;
class LaunchService;
class RuntimeStores;
class IStartupState;
class IStatusLine;
class IEventPumps;

// What a start asks of the attach step besides the adapter.
struct AttachRequest {
    // The requested name: the key of the launch notes, the default container name and, unless
    // `preferredName` is given, the base of the display name.
    QString name = {};
    QString role = {};
    QString folder = {};
    // Where the worker runs ("sandbox:local", "docker:local", "remote:cloud" …), kept as its
    // "backend" metadata.
    std::optional<QString> backend = std::nullopt;
    // Rebinds this worker when the directory lists it; otherwise the new worker's id.
    std::optional<WorkerID> reattachID = std::nullopt;
    std::optional<StringMap> extraMetadata = std::nullopt;
    std::optional<QString> preferredName = std::nullopt;
    // The worker's runtime as the user reads it, in place of the adapter's own name (a box's
    // shim names itself, not the agent the box runs).
    std::optional<QString> runtimeName = std::nullopt;
};

class WorkerAttach final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kMaxAttachedWorkersKey = u"companion.maxAttachedWorkers";
    static constexpr qint64 kDefaultMaxAttachedWorkers = 64;
    // The highest runtime SDK version this runtime drives.
    static constexpr qint64 kHighestSDKVersion = 3;
    static constexpr qsizetype kStatusCharacters = 200;
    static constexpr QStringView kAvatarSymbol = u"person.crop.circle";
    static constexpr QStringView kReattachedStep = u"recovery:reattached";
    static constexpr QStringView kReattachedNote = u"runtime reconnected";

    struct Deps {
        ServiceBasics basics;
        LateBound<IFleet> fleet{QStringLiteral("WorkerAttach.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("WorkerAttach.stores")};
        LateBound<IStatusLine> status{QStringLiteral("WorkerAttach.status")};
        LateBound<LaunchService> launch{QStringLiteral("WorkerAttach.launch")};
        // This computer's machine id and the launched tasks the callbacks start.
        LateBound<IStartupState> startup{QStringLiteral("WorkerAttach.startup")};
        LateBound<IEventPumps> supervision{QStringLiteral("WorkerAttach.supervision")};
        LateBound<IApprovalIntake> approvals{QStringLiteral("WorkerAttach.approvals")};
        LateBound<IWorkerMessaging> messaging{QStringLiteral("WorkerAttach.messaging")};
        LateBound<IWorkerFolderPrep> folders{QStringLiteral("WorkerAttach.folders")};
        LateBound<IWorkerSessionFiling> sessionFiling{QStringLiteral("WorkerAttach.sessionFiling")};
        LateBound<IAutomationRuns> automation{QStringLiteral("WorkerAttach.automation")};
    };

    explicit WorkerAttach(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The worker's id, or none when nothing was attached.
    QCoro::Task<std::optional<WorkerID>> launchAdapter(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                       AttachRequest request);

    // The refusal of a new worker beyond the limit.
    [[nodiscard]] static QString tooManyWorkersLine(qint64 limit);
    // A status line as shown: no control characters, at most `kStatusCharacters`.
    [[nodiscard]] static QString statusLine(const QString& line);

private:
    QCoro::Task<std::optional<WorkerID>> attach(std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request);
    QCoro::Task<std::optional<WorkerID>> attachNew(std::shared_ptr<adapters::AgentAdapter> adapter, AttachRequest request);
    QCoro::Task<std::optional<WorkerID>> rebind(std::shared_ptr<adapters::AgentAdapter> adapter, Worker worker,
                                                QString folder);
    // The attachment of the adapter, its callbacks installed, entered as registered.
    std::shared_ptr<IAgentAdapter> enterAttachment(const WorkerID& worker,
                                                   const std::shared_ptr<adapters::AgentAdapter>& adapter);
    void setLifecycleIfCurrent(const WorkerID& worker, const std::shared_ptr<IAgentAdapter>& attached);
    [[nodiscard]] qint64 maxAttachedWorkers() const;
    void setStatus(const QString& line);

    Deps m_deps;
    // New workers between the limit's check and their entry among the attached ones.
    qint64 m_starting = 0;
};

} // namespace quillmar::runtime
