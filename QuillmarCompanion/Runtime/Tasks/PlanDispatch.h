#pragma once
// Planning a goal through a worker of its case. `planTask` checks that the goal may be
// planned now, composes the planning prompt from the goal and the catalogue's jobs, and sends
// it to the case's first live worker (waking a parked one first), or starts a fresh "general"
// worker for the case with the prompt as its first instruction. Every outcome is written on
// the goal: planning, or waiting with a refusal's sentence.
//
// `autoBoot` starts a sandboxed worker from a built-in recipe for a case that has none: the
// name is the label's slug, "-" and five hex digits; the case is remembered under the name's
// slug until the worker registers, so registration files it into the case. The start runs in
// the background; when it does not start the worker (it answers so, throws, or is abandoned
// because the runtime stops) the caller's failure callback runs exactly once.
//
// Main thread only. Nothing here throws; prompts are never logged.

#include "QuillmarCore/Plans/PlanDispatchRule.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"

#include "adapters/Sandbox/ContainerEngine.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class ICatalogMirror;
class IFleet;
class ISandboxSpawn;

class PlanDispatch final : public QObject {
    Q_OBJECT
public:
    // What the dispatch reaches of the runtime; an empty member counts as having nothing (no
    // worker attached, nothing parked, no catalogue, no sandboxes).
    struct Ports {
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions;
        QPointer<IFleet> fleet;
        // The container names idle-parking stopped, and the restart of a worker's one.
        std::function<QSet<QString>()> parkedContainers;
        std::function<QCoro::Task<void>(WorkerID)> wakeIfParked;
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        std::shared_ptr<ISandboxSpawn> sandbox;
        // The engine sandboxed workers start on; none while no engine with its program is
        // known, no ingest address is set or no ingest token is stored.
        std::function<std::optional<sandbox::ContainerEngine>()> sandboxEngine;
        // Starts a background task nobody waits for.
        std::function<void(QString, QCoro::Task<void>)> launch;
    };

    // Called once when a launched start did not start its worker.
    using BootFailure = std::function<void()>;

    inline static const QString kPlanningRecipe = QStringLiteral("general");

    explicit PlanDispatch(const Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] Ports& ports() { return m_ports; }

    QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now);
    [[nodiscard]] plans::PlanDispatchInputs::Member planDispatchMember(const WorkerID& worker) const;
    // The refusal on the task while it is still planning; nothing otherwise.
    void refuseIfStillPlanning(const WorkTaskID& taskID, const tasks::TaskRefusal& refusal);

    // True when a start was launched.
    bool autoBoot(const WorkSessionID& session, const QString& recipeID, const QString& label, const StringMap& variables,
                  const std::optional<QString>& prompt, BootFailure onFailure);

    // The worker name for a label: its slug, "-" and five lower-case hex digits.
    [[nodiscard]] static QString bootName(const QString& label);
    // The first instruction of a booted worker when the caller gives none.
    [[nodiscard]] static QString defaultBootPrompt();

    // The case each booted worker joins when it registers, by the slug of its name.
    [[nodiscard]] const QHash<QString, WorkSessionID>& pendingSessionHintByName() const { return m_hints; }
    // The booted worker under `nameKey` registered and was filed: its hint has served.
    void dropSessionHint(const QString& nameKey) { m_hints.remove(nameKey); }

private:
    [[nodiscard]] std::shared_ptr<sessions::SessionManager> sessions() const;
    static QCoro::Task<void> startBooted(QPointer<PlanDispatch> self, std::shared_ptr<ISandboxSpawn> sandbox,
                                         QString hintKey, QString name, QString recipeID,
                                         sandbox::ContainerEngine engine, StringMap variables, QString prompt,
                                         BootFailure onFailure);

    const Clock& m_clock;
    Ports m_ports;
    QHash<QString, WorkSessionID> m_hints;
};

} // namespace quillmar::runtime
