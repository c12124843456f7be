#pragma once
// The painted parts of the home surface: a pressable glass button (the case cards and the
// summary of many approvals), the card on which one approval is decided, and the start-work
// prompt's text field and spinner. Every text from outside is plain and on one line.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/SessionGroup.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QVariantAnimation>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::ui {
class ElidedLabel;
class FilledActionButton;
class QMEnvironment;
class QMPressable;
class StatusDot;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::shell {

// The caution colour at 0.16, under the cards of approvals.
[[nodiscard]] QColor approvalWash();

// Glass (with an optional tint) that is one button: pressed it shrinks, its children take no
// clicks.
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    GlassButton(ui::QMEnvironment& environment, std::optional<QColor> tint, QWidget* parent = nullptr);
    // Lays out the children, padded 16 on every side.
    [[nodiscard]] QVBoxLayout* column() const { return m_column; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    std::optional<QColor> m_tint;
    ui::QMPressable* m_pressable;
    QVBoxLayout* m_column;
};

// One running case: its dot, name, status line and the time of its latest activity.
class HomeCaseCard final : public GlassButton {
    Q_OBJECT
public:
    HomeCaseCard(ui::QMEnvironment& environment, const SessionGroup& group, QWidget* parent = nullptr);
    [[nodiscard]] const WorkSessionID& caseID() const { return m_id; }
    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString relativeText() const;

private:
    WorkSessionID m_id;
    ui::StatusDot* m_dot;
    ui::ElidedLabel* m_status;
    ui::ElidedLabel* m_relative;
};

// The card on which one approval is decided from here: the title and subtitle (a button that
// opens the worker in Fleet), the safety review's concern, Deny and Approve. Approve is off for
// a request that needs the phone's biometric check, and the card says where to approve it (or,
// with no phone paired, to pair one or deny it); both are off once the card decided.
class HomeApprovalCard final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kPhoneOnlyTip =
        QStringLiteral("Approve this on your paired phone: it needs the phone's confirmation.");
    static inline const QString kNoPhoneLine = QStringLiteral("Pair a phone to approve this, or deny it");

    struct Actions {
        std::function<void()> openWorker;
        std::function<void(bool allow)> decide;
    };

    HomeApprovalCard(ui::QMEnvironment& environment, const ApprovalRequest& request, const QString& subtitle,
                     bool deciding, bool phonePaired, Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] const QUuid& requestID() const { return m_id; }
    void setDeciding(bool deciding);
    void setPhonePaired(bool paired);
    // The concern and the phone's line, as shown (one per line).
    [[nodiscard]] QString reasonText() const;
    [[nodiscard]] QAbstractButton* textButton() const { return m_text; }
    [[nodiscard]] ui::FilledActionButton* denyButton() const { return m_deny; }
    [[nodiscard]] ui::FilledActionButton* approveButton() const { return m_approve; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString subtitleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::QMEnvironment& m_environment;
    QUuid m_id;
    bool m_phoneOnly;
    QAbstractButton* m_text;
    ui::ElidedLabel* m_title;
    ui::ElidedLabel* m_subtitle;
    ui::TokenLabel* m_concern = nullptr;
    ui::TokenLabel* m_phoneLine = nullptr;
    ui::FilledActionButton* m_deny;
    ui::FilledActionButton* m_approve;
};

// The prompt's field: plain, 1 line growing to 4 and then scrolling; Return submits (Shift
// with Return breaks the line).
class PromptField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMostLines = 4;
    explicit PromptField(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitLines();
};

// An indeterminate spinner, 22 square, turning only while shown.
class PromptSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit PromptSpinner(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_turn;
};

} // namespace quillmar::shell
