#pragma once
// The install check runner: a phone's check of a document solution starts a sandboxed worker
// that scores itself on reference documents and ends with one result block. Whatever comes
// first, the worker's end, its failed start or the ten-minute watchdog, settles the check once;
// the result goes through the capture outbox service to the status line and every paired
// phone. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IInstallEvals.h"
#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Capture/InstallEvalResult.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <list>
#include <memory>

namespace quillmar {
class Clock;
namespace async {
class ClockTimer;
}
} // namespace quillmar

namespace quillmar::runtime {

class CaptureOutboxService;
class ILaunchNotes;
class ISandboxSpawn;
class ISkillCatalog;
class IStatusLine;

// One check while it runs; `resolved` is set once, when its result is published.
class InstallEvalContext {
public:
    QString solutionID;
    QString runtime;
    Date startedAt;
    bool resolved = false;
};

class InstallEvalRunner final : public QObject, public IInstallEvals {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kWatchdog{600};
    static constexpr QStringView kNotStarted = u"Couldn't start the eval worker (sandboxing may be off).";
    static constexpr QStringView kTimedOut = u"The install check timed out after 10 minutes.";
    static constexpr QStringView kUnreadable = u"The eval produced an unreadable result.";
    static constexpr QStringView kNoBlock = u"The eval finished without a result block.";
    static constexpr QStringView kEndedWithError = u"The eval worker ended with an error.";

    struct Deps {
        const Clock& clock;
        // The report of the result and the pending output of an external worker.
        QPointer<CaptureOutboxService> capture;
        LateBound<IStatusLine> status{QStringLiteral("InstallEvalRunner.status")};
        LateBound<ISandboxSpawn> sandbox{QStringLiteral("InstallEvalRunner.sandbox")};
        // The built-in result skill, and the registration notes that trace a worker to its check.
        LateBound<ISkillCatalog> skills{QStringLiteral("InstallEvalRunner.skills")};
        LateBound<ILaunchNotes> notes{QStringLiteral("InstallEvalRunner.notes")};
    };
    using Pending = QHash<QString, std::shared_ptr<InstallEvalContext>>;

    explicit InstallEvalRunner(Deps deps, QObject* parent = nullptr);
    ~InstallEvalRunner() override;

    [[nodiscard]] Deps& ports() { return m_deps; }

    // Every check not yet settled, by the worker name of its request.
    [[nodiscard]] const Pending& pendingInstallEvalByName() const { return m_pending.get(); }

    // Stores the check (replacing one of the same name), says so in the status line, and
    // starts its worker with the result skill and the default prompt unless given; a worker
    // that does not start settles the check at once, one that does gets the watchdog.
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override;
    // A worker's task ended (`endedNormally` false: it failed): settles its check from the
    // worker's pending output, unless it is no check's worker, the check is settled already,
    // or the message reports only the toolchain's preparation.
    QCoro::Task<void> completeInstallEval(WorkerID worker, bool endedNormally, std::optional<QString> closingMessage);
    // After `kWatchdog` on the clock: fails the check still unsettled under the name.
    QCoro::Task<void> installEvalTimedOut(QString name);
    // Settles the check once: it leaves the pending checks and the registration notes, then
    // the result is reported. A settled or unknown check changes nothing.
    QCoro::Task<void> resolveInstallEval(QString name, InstallEvalResult result);

    // The step of the end-of-turn chain that completes a check; it never ends the chain.
    [[nodiscard]] std::shared_ptr<ITurnEndStep> turnEndStep();

Q_SIGNALS:
    void pendingInstallEvalByNameChanged();

private:
    void installEvalWatchdog(const QString& name);
    [[nodiscard]] double secondsSince(Date start) const;

    Deps m_deps;
    Tracked<Pending> m_pending{[this] { Q_EMIT pendingInstallEvalByNameChanged(); }};
    // Never cancelled; each goes when it has fired.
    std::list<std::unique_ptr<async::ClockTimer>> m_watchdogs;
};

} // namespace quillmar::runtime
