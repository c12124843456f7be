#pragma once
// The band above a worker's conversation: its avatar, its name with an in-place rename, a
// subtitle of provider and role, its state and backend, and the worker's approval requests
// that wait for a decision, each as an approval card with approve and deny.
//
// Rename: the pencil or a double click on the name row opens a field with the name; Return
// hands the text to the hub (which trims it and ignores a blank or unchanged name) and closes
// the field at once, Escape closes it with nothing requested; leaving the field commits
// nothing. Approve and deny go to the hub's decision; the card leaves when the embedder passes
// the shorter list. Neither is awaited. Names and roles are peer text: plain, on one line.
// Main thread only.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/Worker.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include <QLineEdit>
#include <QList>
#include <QWidget>

class QStackedWidget;
class QVBoxLayout;

namespace quillmar::ui {
class ApprovalCard;
class AvatarView;
class BackendChip;
class ElidedLabel;
class QMEnvironment;
class SymbolButton;
class WorkerStatusBadge;
} // namespace quillmar::ui

namespace quillmar::workerviews {

// The name field: Return commits, Escape cancels; losing the focus does neither.
class NameField final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 340;
    explicit NameField(QWidget* parent = nullptr);

Q_SIGNALS:
    void committed();
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The name and the pencil; a double click anywhere on the row starts editing.
class NameRow final : public QWidget {
    Q_OBJECT
public:
    explicit NameRow(QWidget* parent = nullptr);

Q_SIGNALS:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class WorkerActionHeader final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNeedsApproval = QStringLiteral("Needs Approval");
    static inline const QString kRenameHelp = QStringLiteral("Rename worker");

    WorkerActionHeader(runtime::FleetPort fleet, ui::QMEnvironment& environment, Worker worker,
                       QList<ApprovalRequest> approvals, QWidget* parent = nullptr);

    // The provider's name, then " · " and the role when there is one.
    [[nodiscard]] static QString subtitle(const Worker& worker);

    // The fleet panel's updated worker and pending approvals of it. Another worker's id ends
    // an unfinished edit.
    void setWorker(Worker worker);
    void setApprovals(QList<ApprovalRequest> approvals);

    void startEditing();
    void commitEditing();
    void cancelEditing();

    [[nodiscard]] const Worker& worker() const { return m_worker; }
    [[nodiscard]] bool isEditingName() const { return m_editing; }
    [[nodiscard]] const QString& draftName() const { return m_draftName; }
    [[nodiscard]] ui::ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] NameRow* nameRow() const { return m_nameRow; }
    [[nodiscard]] ui::SymbolButton* pencil() const { return m_pencil; }
    [[nodiscard]] NameField* nameField() const { return m_field; }
    [[nodiscard]] ui::ElidedLabel* subtitleLabel() const { return m_subtitle; }
    // None without pending approvals.
    [[nodiscard]] QWidget* approvalsBlock() const { return m_approvalsBlock; }
    [[nodiscard]] QList<ui::ApprovalCard*> approvalCards() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildIdentity();
    void rebuildApprovals();

    runtime::FleetSurface* m_fleet;
    ui::QMEnvironment& m_environment;
    Worker m_worker;
    QList<ApprovalRequest> m_approvals;
    bool m_editing = false;
    // A rebuild of the cards for a new look is queued.
    bool m_rebuildPending = false;
    QString m_draftName;

    QVBoxLayout* m_column;
    ui::AvatarView* m_avatar;
    QStackedWidget* m_nameStack;
    NameRow* m_nameRow;
    ui::ElidedLabel* m_name;
    ui::SymbolButton* m_pencil;
    NameField* m_field;
    ui::ElidedLabel* m_subtitle;
    ui::WorkerStatusBadge* m_badge;
    ui::BackendChip* m_backend;
    QWidget* m_approvalsBlock = nullptr;
};

} // namespace quillmar::workerviews
