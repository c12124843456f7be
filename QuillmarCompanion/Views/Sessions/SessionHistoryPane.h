#pragma once
// The history stream of one case: one newest-first timeline of the runs recorded for the case
// and the commits its workers made in its workspace. A commit opens to list its changed files
// and to restore the workspace's files onto a new branch at it (refused while a worker of the
// case is attached).
//
// Loads when shown and whenever the case changes. Every load, file list and restore carries
// the case's id and a generation: a result of another case or of a load that was superseded is
// dropped, so an answer git gives late never overwrites a newer one. Subjects, paths, run
// errors and notes are shown as plain text. Main thread only; the runtime's operations it
// starts (a restore) keep running if the pane goes.

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "models/Sessions/SessionGroup.h"

#include "QuillmarCore/SessionStore/SessionHistory.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionHistoryPane final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kEmptyTitle = QStringLiteral("Nothing recorded yet");
    static inline const QString kEmptyDetail = QStringLiteral(
        "Runs appear here as they happen, alongside every change this case's workers commit to its workspace.");
    static inline const QString kNoChanges = QStringLiteral("No file changes in this commit.");
    static inline const QString kRestoreLabel = QStringLiteral("Restore files to here");
    static inline const QString kRestoringLabel = QStringLiteral("Restoring\u2026");
    static inline const QString kRestorableNote = QStringLiteral(
        "Creates a branch at this commit. Nothing already committed is changed, and anything this case did outside "
        "its files \u2014 email, posts, API calls \u2014 is not undone.");
    static inline const QString kHeldNote = QStringLiteral(
        "A worker is running in this case's workspace. Stop it before restoring, so the branch doesn't move under "
        "it mid-turn.");
    static inline const QString kRestoreFailed =
        QStringLiteral("Couldn't restore \u2014 git refused, or a worker is holding this workspace.");

    SessionHistoryPane(runtime::SessionsPort sessions, ui::QMEnvironment& environment, SessionGroup group,
                       QWidget* parent = nullptr);

    // A new case id starts a fresh load; the same id only takes the new record.
    void setGroup(SessionGroup group);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }

    // The run title: the verdict's case name with its first letter in upper case and the rest
    // in lower case ("Gatedeclined"); a skipped run adds its reason, "Skipped (reason)".
    [[nodiscard]] static QString verdictTitle(const RunVerdict& verdict);
    // The step line: the step alone without a note, else step, " — " and the note.
    [[nodiscard]] static QString stepText(const StepCheckpoint& step);

    // The operations of the pane's controls, for the shell and the tests.
    QCoro::Task<void> load();
    QCoro::Task<void> toggle(sessionstore::SessionHistory::Commit commit);
    QCoro::Task<void> restore(sessionstore::SessionHistory::Commit commit);

    [[nodiscard]] const QList<sessionstore::SessionHistory::Entry>& entries() const { return m_entries; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] const std::optional<QString>& openCommit() const { return m_openCommit; }
    [[nodiscard]] const QList<sessionstore::SessionHistory::FileChange>& changes() const { return m_changes; }
    [[nodiscard]] bool isRestorable() const { return m_restorable; }
    [[nodiscard]] bool isRestoring() const { return m_restoring; }
    [[nodiscard]] const std::optional<QString>& restoreResult() const { return m_restoreResult; }
    // The restore button of the open commit; none while no commit is open.
    [[nodiscard]] QPushButton* restoreButton() const { return m_restoreButton; }

Q_SIGNALS:
    // After every change of what the pane shows.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The load's steps; `keepResult`: the reload after a restore leaves the result line.
    QCoro::Task<void> reload(bool keepResult);
    void rebuild();
    [[nodiscard]] QWidget* runRow(const SessionRun& run) const;
    [[nodiscard]] QWidget* commitRow(const sessionstore::SessionHistory::Commit& commit);

    runtime::SessionsSurface& m_sessions;
    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    QList<sessionstore::SessionHistory::Entry> m_entries;
    bool m_loading = true;
    std::optional<QString> m_openCommit;
    QList<sessionstore::SessionHistory::FileChange> m_changes;
    bool m_restorable = false;
    bool m_restoring = false;
    std::optional<QString> m_restoreResult;
    // Bumped by every load and every opened or closed commit: an older answer is dropped.
    quint64 m_loadGeneration = 0;
    quint64 m_changesGeneration = 0;
    QVBoxLayout* m_column = nullptr;
    QPushButton* m_restoreButton = nullptr;
};

} // namespace quillmar::sessionviews
