#pragma once
// What the move sheet shows and does, with no widget: the case and its destination, the
// preflight's answer, the last progress report of a running move, and how the move ended
// (`movedTo` or `abort`), each announced when it changes; which view the body shows, the
// footer's buttons, and every text the sheet builds from the plan.
//
// The preflight is asked once, when the sheet first appears, with the invoker "mac-window"; an
// answer that comes after the model is gone changes nothing. `startMove` runs the admitted plan
// through the runtime in a task the hub owns: it is not cancelled when the sheet goes away, and
// holds the model only through a guard, so reports and an outcome arriving after the sheet
// closed touch nothing. A report out of the plan's range (index 0 or above the total), or one
// after the move ended, is ignored. Texts from outside (the case and host names, paths, rebuild
// entries, blocking reasons, abort texts) are the sheet's to show as plain text. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/MovePreflight.h"

#include "QuillmarCore/Moves/MoveRunner.h"

#include "QuillmarUI/Tokens/QMColorToken.h"

#include "models/Coding/Hashing.h"
#include "models/Sessions/SessionGroup.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {
class SessionsSurface;
} // namespace quillmar::runtime

namespace quillmar::sessionviews {

// A case the user chose to move, and where to. Its identity is the case's upper-case UUID
// text, "-", and the destination's id ("mac-local" for this computer, else the host's name).
struct MoveTarget {
    SessionGroup group;
    runtime::MoveDestination destination;

    [[nodiscard]] QString id() const;

    QUILLMAR_RECORD_FIELDS(MoveTarget, group, destination)
};

class MoveSessionSheetModel final : public QObject {
    Q_OBJECT
public:
    // What the body region shows, in the order the sheet tests for them.
    enum class Body { outcome, stopped, progress, checking, plan, refusal };

    // One line of a plan section: a note, a shipped path (monospaced) or a step with its mark.
    struct PlanLine {
        enum class Kind { note, ship, step };
        Kind kind = Kind::note;
        QString text;
        // "○" or "●" for a step; empty otherwise.
        QString mark;
        friend bool operator==(const PlanLine&, const PlanLine&) = default;
    };
    struct PlanSection {
        QString title;
        QList<PlanLine> lines;
        friend bool operator==(const PlanSection&, const PlanSection&) = default;
    };
    // The stop view's label mark: its symbol and colour.
    struct StopMark {
        QString symbol;
        ui::QMColorToken colour;
    };

    // Who asks the preflight: this window. A stored wire value.
    static inline const QString kInvoker = QStringLiteral("mac-window");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kDone = QStringLiteral("Done");
    static inline const QString kMove = QStringLiteral("Move");
    static inline const QString kRefusalTitle = QStringLiteral("This case can't move there yet");
    static inline const QString kChecking = QStringLiteral("Checking whether this case can move\u2026");
    static inline const QString kOpenFolder = QStringLiteral("Open Folder");
    static inline const QString kWorkspaceSection = QStringLiteral("The workspace");
    // How many rebuilt folders the plan names before it says there are more.
    static constexpr qsizetype kRebuildsShown = 8;

    MoveSessionSheetModel(runtime::SessionsSurface& runtime, SessionGroup group, runtime::MoveDestination destination,
                          QObject* parent = nullptr);
    ~MoveSessionSheetModel() override;

    // The sheet is on screen: the preflight starts, the first time only.
    void appear();
    // The move button's action: the admitted plan runs; without one nothing changes.
    void startMove();

    [[nodiscard]] const SessionGroup& group() const { return m_group; }
    [[nodiscard]] const runtime::MoveDestination& destination() const { return m_destination; }
    [[nodiscard]] const std::optional<runtime::MovePreflight>& preflight() const { return m_preflight; }
    [[nodiscard]] const std::optional<moves::MoveProgress>& progress() const { return m_progress; }
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] const std::optional<moves::MoveAbort>& abort() const { return m_abort; }
    [[nodiscard]] const std::optional<QString>& movedTo() const { return m_movedTo; }
    // How many preflights this model asked (one at most).
    [[nodiscard]] int preflightsAsked() const { return m_preflightsAsked; }

    // Derived, afresh on every read.
    [[nodiscard]] Body body() const;
    [[nodiscard]] std::optional<moves::MovePlan> admittedPlan() const;
    [[nodiscard]] QString destinationName() const { return destinationName(m_destination); }
    // The refusal's lines: the blocking reasons in order, each text once.
    [[nodiscard]] QStringList refusalLines() const;
    [[nodiscard]] QString closeTitle() const;
    [[nodiscard]] bool closeEnabled() const { return !m_running; }
    [[nodiscard]] bool showsMoveButton() const { return !m_movedTo && !m_abort; }
    [[nodiscard]] bool moveEnabled() const;
    [[nodiscard]] QString moveHelp() const;
    // The case's work folder on this computer, once the preflight has said where it is.
    [[nodiscard]] std::optional<QString> workspaceFolder() const
    {
        return m_preflight ? m_preflight->workspaceFolder : std::nullopt;
    }

    // The texts, from their inputs alone.
    // "This computer", or the host's manifest name (never its ssh address).
    [[nodiscard]] static QString destinationName(const runtime::MoveDestination& destination);
    [[nodiscard]] static QString headerTitle(const QString& caseName);
    [[nodiscard]] static QString headerCaption(const runtime::MoveDestination& destination);
    [[nodiscard]] static QString checkingCaption(const runtime::MoveDestination& destination);
    // "Workspace folder: <path>".
    [[nodiscard]] static QString workspaceFolderLine(const QString& folder);
    [[nodiscard]] static QString imageNote(const runtime::MoveDestination& destination,
                                           RemoteImageReadiness readiness);
    [[nodiscard]] static QString repositoryNote(const moves::MovePlan& plan,
                                                const runtime::MoveDestination& destination);
    [[nodiscard]] static QString realizationNote(const moves::MovePlan& plan);
    // Only for a target that offers Burrowkit to a case realized otherwise.
    [[nodiscard]] static std::optional<QString> burrowkitNote(const moves::MovePlan& plan,
                                                              const runtime::MoveDestination& destination);
    [[nodiscard]] static QString rebuildsNote(const QStringList& rebuilds);
    [[nodiscard]] static QString stepMark(moves::MovePhase phase);
    // The plan's five sections, in order.
    [[nodiscard]] static QList<PlanSection> planSections(const moves::MovePlan& plan,
                                                         const runtime::MoveDestination& destination,
                                                         RemoteImageReadiness readiness);
    // "2/6 · Freezing the worker and pushing its branch".
    [[nodiscard]] static QString progressLine(const moves::MoveProgress& progress);
    [[nodiscard]] static QString phaseCaption(moves::MovePhase phase, const runtime::MoveDestination& destination);
    [[nodiscard]] static QString outcomeTitle(const runtime::MoveDestination& destination, const QString& movedTo);
    [[nodiscard]] static QString outcomeCaption(const runtime::MoveDestination& destination);
    [[nodiscard]] static QString stopTitle(const moves::MoveAbort& abort);
    [[nodiscard]] static StopMark stopMark(const moves::MoveAbort& abort);

Q_SIGNALS:
    void preflightChanged();
    void progressChanged();
    void runningChanged();
    void abortChanged();
    void movedToChanged();

private:
    static QCoro::Task<void> askPreflight(QPointer<MoveSessionSheetModel> model,
                                          QCoro::Task<runtime::MovePreflight> answer);
    static QCoro::Task<void> runMove(QPointer<MoveSessionSheetModel> model, QCoro::Task<moves::MoveOutcome> outcome);
    void report(const moves::MoveProgress& progress);
    void finish(const moves::MoveOutcome& outcome);

    runtime::SessionsSurface& m_runtime;
    SessionGroup m_group;
    runtime::MoveDestination m_destination;
    std::optional<runtime::MovePreflight> m_preflight;
    std::optional<moves::MoveProgress> m_progress;
    bool m_running = false;
    std::optional<moves::MoveAbort> m_abort;
    std::optional<QString> m_movedTo;
    int m_preflightsAsked = 0;
};

} // namespace quillmar::sessionviews
