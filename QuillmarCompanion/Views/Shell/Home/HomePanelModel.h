#pragma once
// The state and the derived lists of the home surface: the approvals waiting on the user and
// the cases running now (list models changed row by row as the port announces changes), the
// six verbs, and the start-work prompt (draft, start under way, the message under the field,
// focus). It reads and acts only through its `HomeSurface` port and the window's callbacks.
//
// Fail-closed choices: a card decides once, so after a press neither of its buttons calls
// again until the request has left; a request that needs the phone's biometric check is never
// approved from here (the runtime would keep it pending anyway). The tasks it starts (a
// decision, a start, the watch for the new worker) are unawaited and go to the port's task
// owner; the watch holds this model weakly and ends with it. Main thread only.

#include "QuillmarCompanion/Runtime/Hub/HomeSurface.h"
#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include "models/Coding/TypedID.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::shell {

// The approvals waiting, in the runtime's order; a row's identity is the request's id.
class HomeApprovalList final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] const QList<ApprovalRequest>& rows() const { return m_rows; }
    void update(const QList<ApprovalRequest>& rows);

private:
    QList<ApprovalRequest> m_rows;
};

// The cases running now, latest activity first; a row's identity is the case's id.
class HomeCaseList final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] const QList<SessionGroup>& rows() const { return m_rows; }
    void update(const QList<SessionGroup>& rows);

private:
    QList<SessionGroup> m_rows;
};

class HomePanelModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool spawning READ spawning NOTIFY spawningChanged)
    Q_PROPERTY(QString composerError READ composerErrorText NOTIFY composerErrorChanged)
    Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(bool showingRecipes READ showingRecipes WRITE setShowingRecipes NOTIFY showingRecipesChanged)
public:
    struct Callbacks {
        std::function<void(CompanionPanel, std::optional<WorkerID>)> navigate;
        std::function<void(WorkSessionID)> openCase;
        std::function<void()> openStartSheet;
    };

    enum class VerbID { newSession, runJob, recipeWorker, browseSolutions, schedule, resume };
    struct Verb {
        VerbID id;
        QString symbol;
        QString title;
        QString caption;
    };

    // What the watch compares against.
    struct WatchRecord {
        QSet<WorkerID> knownWorkers;
        std::optional<QString> statusBefore;
        QString submittedText;
    };

    static constexpr int kShownCases = 6;
    static constexpr int kMostApprovalCards = 3;
    static constexpr std::chrono::milliseconds kWatchLength{8000};
    static constexpr std::chrono::milliseconds kWatchPause{200};
    static inline const QString kWorkerName = QStringLiteral("Zedaz");
    // The prompt's worker name and folder name: "Zedaz", else "Zedaz 2", "Zedaz 3", …, the
    // first that no listed worker is called (in any letter case) and no folder in `base` has,
    // so two prompts never share a worker's name or folder.
    [[nodiscard]] static QString freshWorkerName(const QString& base, const QList<Worker>& workers);
    static inline const QString kWorkerRole = QStringLiteral("Engineer");
    static inline const QString kStillStarting = QStringLiteral("Still starting \u2014 watch it in Sessions.");
    static inline const QString kNoDecisionDetail = QStringLiteral("Waiting for a decision");

    [[nodiscard]] static const QList<Verb>& verbs();
    // The panel a verb opens; none for the two that open a sheet.
    [[nodiscard]] static std::optional<CompanionPanel> verbPanel(VerbID verb);
    // Exactly the six case names.
    [[nodiscard]] static std::optional<VerbID> verbID(QStringView raw);
    [[nodiscard]] static QString rawValue(VerbID id);

    // The cases with a worker that has not ended, neither completed nor paused, latest
    // activity first; equal times keep the case list's order.
    [[nodiscard]] static QList<SessionGroup> runningGroups(QList<SessionGroup> groups);
    // "Needs input · 2 tasks · 3 agents".
    [[nodiscard]] static QString caseStatusLine(const SessionGroup& group);
    // The states after running: error, needs input, waiting for approval.
    [[nodiscard]] static bool dotPulses(SessionActivity activity);
    [[nodiscard]] static QString approvalSubtitle(const ApprovalRequest& request, const QList<Worker>& workers);
    [[nodiscard]] static std::optional<WorkerID> firstWaitingWorker(const QList<Worker>& workers,
                                                                    const QList<ApprovalRequest>& approvals);
    [[nodiscard]] static QString summaryLine(qsizetype count);
    [[nodiscard]] static QString summaryAccessibleName(qsizetype count);
    // Text from outside on one line: the controls, the line separators and the bidirectional
    // controls as spaces, cut at the laid-out length first.
    [[nodiscard]] static QString peerLine(const QString& text);
    // The prompt's start request for a task in a folder, from the catalog's default agent; the
    // worker is named as its folder.
    [[nodiscard]] static runtime::LocalWorkerStart startRequest(QString folder, QString task);

    HomePanelModel(runtime::HomeSurface& surface, const Clock& clock, Callbacks callbacks, QObject* parent = nullptr);

    [[nodiscard]] runtime::HomeSurface& surface() const { return m_surface; }
    [[nodiscard]] HomeApprovalList& approvals() { return m_approvals; }
    [[nodiscard]] HomeCaseList& running() { return m_running; }

    // The window's callbacks, and the verbs.
    void perform(VerbID verb);
    void openApprovalWorker(const ApprovalRequest& request);
    void openWaitingInFleet();
    void openCase(const WorkSessionID& session);

    // Hands one decision to the runtime; nothing for a request already decided here, not
    // pending, or (allowing) one that needs the phone's biometric check.
    void decide(const QUuid& requestID, bool allow);
    [[nodiscard]] bool isDeciding(const QUuid& requestID) const { return m_deciding.contains(requestID); }

    [[nodiscard]] bool showingRecipes() const { return m_showingRecipes; }
    void setShowingRecipes(bool showing);

    // The prompt.
    [[nodiscard]] const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    [[nodiscard]] bool spawning() const { return m_spawning; }
    [[nodiscard]] const std::optional<QString>& composerError() const { return m_composerError; }
    [[nodiscard]] QString composerErrorText() const { return m_composerError.value_or(QString()); }
    [[nodiscard]] bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool focused);
    [[nodiscard]] bool canSubmit() const;
    void submit();

Q_SIGNALS:
    void draftChanged();
    void spawningChanged();
    void composerErrorChanged();
    void composerFocusedChanged();
    void canSubmitChanged();
    void showingRecipesChanged();
    // A request's decision state here changed (its card redraws its buttons).
    void decidingChanged();

private:
    static QCoro::Task<void> watchForNewWorker(QPointer<HomePanelModel> self, WatchRecord record);
    void readApprovals();
    void readCases();
    void setSpawning(bool spawning);
    void setComposerError(std::optional<QString> error);

    runtime::HomeSurface& m_surface;
    const Clock& m_clock;
    Callbacks m_callbacks;
    HomeApprovalList m_approvals;
    HomeCaseList m_running;
    QSet<QUuid> m_deciding;
    bool m_showingRecipes = false;
    QString m_draft;
    bool m_spawning = false;
    std::optional<QString> m_composerError;
    bool m_composerFocused = false;
    bool m_couldSubmit = false;
};

} // namespace quillmar::shell
