#pragma once
// The "Linux runtime hosts" card: the user registers a Linux box of their own by verifying it
// (address, ssh user, port and an optional key path handed to the registry's acceptance check
// over SSH), sees every registered host with its readiness, health and verification facts, and
// can verify a host again or forget it. The hosts, their health records and their storage are the
// registry's, reached through the hub; the card keeps only its form and one verification.
//
// Everything a host reported (its name, failures, tailnet address) and every failure sentence is
// shown as plain text with control characters as visible marks. One verification at a time:
// Verify, Re-verify and Forget are off while one runs, and the page stays where it is meanwhile
// (the pressed button's focus stays in the card; a line says what is being verified in the
// message's place). Main thread only.

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Foundation/Date.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class StatusDot;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;
class SectionHeader;

// One registered host: readiness dot, name, user@address, Re-verify and Forget; its detail line;
// its status line.
class RuntimeHostRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFreshnessWindow = 300;
    // A health phrase longer than this stands on its own line above the status line.
    static constexpr qsizetype kLongStatusPhrase = 60;

    RuntimeHostRow(ui::QMEnvironment& environment, VerifiedRuntimeHost host, std::optional<RuntimeHostHealth> health,
                   bool busy, QWidget* parent = nullptr);

    // Verified ok, no failures, and both "terminal" and "node" among its capabilities.
    [[nodiscard]] static bool isReady(const VerifiedRuntimeHost& host);
    // The status line's texts in order, as they read at `now`.
    [[nodiscard]] static QStringList statusParts(const VerifiedRuntimeHost& host,
                                                 const std::optional<RuntimeHostHealth>& health, Date now);

    [[nodiscard]] const VerifiedRuntimeHost& host() const { return m_host; }
    void setBusy(bool busy);
    [[nodiscard]] CapsuleButton* reverifyButton() const { return m_reverify; }
    [[nodiscard]] CapsuleButton* forgetButton() const { return m_forget; }
    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] QLabel* detailLabel() const { return m_detail; }
    [[nodiscard]] QStringList shownStatusParts() const;

Q_SIGNALS:
    void reverifyRequested();
    void forgetRequested();

private:
    VerifiedRuntimeHost m_host;
    ui::StatusDot* m_dot = nullptr;
    QLabel* m_detail = nullptr;
    QList<QLabel*> m_statusLabels;
    CapsuleButton* m_reverify = nullptr;
    CapsuleButton* m_forget = nullptr;
};

class RuntimeHostsCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kSSHPort = 22;

    RuntimeHostsCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent = nullptr);
    ~RuntimeHostsCard() override;

    // "1 of 2 ready", or "move a case onto a box you own" with no host.
    [[nodiscard]] static QString subtitle(qsizetype ready, qsizetype registered);

    // Where the form points: the address as ssh gets it and the port, from the address field
    // ("host", "host:port", "[address]:port" or a bare IPv6 address) and the Port field (blank:
    // 22); `problem` says what is wrong with them, and then nothing is verified.
    struct FormTarget {
        QString address;
        qint64 port = kSSHPort;
        std::optional<QString> problem;
    };
    [[nodiscard]] static FormTarget formTarget(const QString& addressText, const QString& portText);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] QLineEdit* addressField() const { return m_address; }
    [[nodiscard]] QLineEdit* userField() const { return m_user; }
    [[nodiscard]] QLineEdit* portField() const { return m_port; }
    [[nodiscard]] QLineEdit* identityField() const { return m_identityFile; }
    [[nodiscard]] CapsuleButton* verifyButton() const { return m_verify; }
    // The failure's message, or the line of the verification under way.
    [[nodiscard]] QLabel* errorLabel() const;
    [[nodiscard]] SectionHeader* header() const { return m_header; }
    [[nodiscard]] QLabel* emptyLabel() const { return m_empty; }
    [[nodiscard]] QList<RuntimeHostRow*> rows() const { return m_rows; }
    // Draws the header, the rows and their status lines afresh from the hub.
    void redraw();

    void verify();

Q_SIGNALS:
    // A verification started from the card ended (its outcome is shown).
    void verificationEnded();

private:
    static QCoro::Task<void> runVerification(QPointer<RuntimeHostsCard> card, QString address, QString user,
                                             qint64 port, QString identityFile, bool fromForm);
    void startVerification(QString address, QString user, qint64 port, QString identityFile, bool fromForm);
    void refreshControls();
    // Scrolls the page the card is in until the verification's result shows: the row of the
    // host verified, or the message of one that failed.
    void revealResult(std::optional<QString> hostName);

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    bool m_busy = false;
    std::optional<QString> m_error;
    SectionHeader* m_header = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    QLabel* m_empty = nullptr;
    QList<RuntimeHostRow*> m_rows;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_identityFile = nullptr;
    CapsuleButton* m_verify = nullptr;
    ui::TokenLabel* m_errorLabel = nullptr;
    QString m_verifyingLine;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
