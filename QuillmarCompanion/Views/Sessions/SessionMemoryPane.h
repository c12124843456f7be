#pragma once
// The memory stream of one case: its memory preference (a radio group that always shows what
// the runtime holds, with the sentence the choice means), the notes its workers are given by
// notebook (its kind of job's, then its own), and forgetting one note after a confirmation.
//
// Loads when shown, whenever the case changes and after every forget; each load carries the
// case's id and a generation, so only the newest load's notes are shown. Notes are shown as
// plain text. Main thread only; a forget or a preference change keeps running if the pane goes.

#include "models/Knowledge/MemoryScope.h"
#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "models/Sessions/SessionGroup.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

class QButtonGroup;
class QMessageBox;
class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionMemoryPane final : public QWidget {
    Q_OBJECT
public:
    using Section = std::pair<MemoryScope, QStringList>;
    struct Forgetting {
        MemoryScope scope;
        QString fact;
        friend bool operator==(const Forgetting&, const Forgetting&) = default;
    };

    static inline const QString kNoSolutionWarning =
        QStringLiteral("This case isn't part of a solution, so there's no shared notebook to use.");
    static inline const QString kEmptyTitle = QStringLiteral("Nothing remembered yet.");
    static inline const QString kEmptyDetail =
        QStringLiteral("Notes are written after a run finishes, and only when an AI provider is set up in Settings.");
    static inline const QString kDialogTitle = QStringLiteral("Forget this?");

    SessionMemoryPane(runtime::SessionsPort sessions, ui::QMEnvironment& environment, SessionGroup group,
                      QWidget* parent = nullptr);

    // A new case id starts a fresh load; the same id only takes the new record.
    void setGroup(SessionGroup group);
    [[nodiscard]] const SessionGroup& group() const { return m_group; }

    // The case's preference as the runtime holds it: both without a record or a readable entry.
    [[nodiscard]] MemoryPreference preference() const;
    // The confirmation's message: the fact in straight double quotes and what forgetting does.
    [[nodiscard]] static QString forgetMessage(const QString& fact);

    QCoro::Task<void> load();
    // A choice picked: stored by the runtime, which the radio group then shows.
    QCoro::Task<void> choose(MemoryPreference preference);
    // A row's forget button: asks first.
    void askToForget(const MemoryScope& scope, const QString& fact);
    // The dialog's two answers.
    void confirmForget();
    void cancelForget();

    [[nodiscard]] const QList<Section>& sections() const { return m_sections; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] const std::optional<Forgetting>& forgetting() const { return m_forgetting; }
    [[nodiscard]] QButtonGroup* choices() const { return m_choices; }
    [[nodiscard]] QMessageBox* dialog() const;
    [[nodiscard]] ui::TokenLabel* explanation() const { return m_explanation; }
    // The "info.circle" warning; hidden unless it applies.
    [[nodiscard]] QWidget* warning() const { return m_warning; }

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> forget(Forgetting note);
    void refreshPreference();
    void rebuildNotes();

    runtime::SessionsSurface& m_sessions;
    ui::QMEnvironment& m_environment;
    SessionGroup m_group;
    QList<Section> m_sections;
    bool m_loading = true;
    std::optional<Forgetting> m_forgetting;
    quint64 m_loadGeneration = 0;
    QButtonGroup* m_choices = nullptr;
    ui::TokenLabel* m_explanation = nullptr;
    QWidget* m_warning = nullptr;
    QVBoxLayout* m_notes = nullptr;
    QPointer<QMessageBox> m_dialog;
};

} // namespace quillmar::sessionviews
