#pragma once
// The "Connect an External Runtime" section: how a program of the user's own, written with the
// TypeScript or Python SDK, joins this computer's fleet through the ingest gateway. Once the
// gateway listens and its bearer token is stored, the card shows the endpoint, the token
// (masked until revealed) and a ready-to-copy connection snippet; while the gateway listens but
// the keyring gave no token, the endpoint and why there is no token; before that, a waiting line.
//
// The endpoint follows the hub; the token is read from the keychain through the hub each time
// the card is shown and whenever the endpoint changes. The snippet on screen always carries the
// token's mask; only the copy control holds the real token. Main thread only.

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CopyControl;
class CredentialRow;

class ExternalRuntimeCard final : public QWidget {
    Q_OBJECT
public:
    ExternalRuntimeCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent = nullptr);
    ~ExternalRuntimeCard() override;

    // Both the endpoint and a stored token.
    [[nodiscard]] bool isReady() const { return m_endpoint.has_value() && m_token.has_value(); }
    // Reads the endpoint and, once more, the stored token.
    void refresh();

    // Present once the card was first ready.
    [[nodiscard]] CredentialRow* endpointRow() const { return m_endpointRow; }
    [[nodiscard]] CredentialRow* tokenRow() const { return m_tokenRow; }
    [[nodiscard]] CopyControl* snippetCopy() const { return m_snippetCopy; }
    [[nodiscard]] QLabel* snippetLabel() const { return m_snippet; }
    [[nodiscard]] QWidget* waitingRow() const { return m_waiting; }
    [[nodiscard]] QWidget* readyBlock() const { return m_ready; }
    // Shown in place of the spinner once the keyring answered without a token while the gateway
    // listens: its endpoint and why there is no token.
    [[nodiscard]] QWidget* missingTokenBlock() const { return m_missing; }
    [[nodiscard]] CredentialRow* listeningRow() const { return m_listeningRow; }
    [[nodiscard]] QLabel* missingTokenNote() const { return m_missingNote; }

Q_SIGNALS:
    // A token read ended (the card shows what it read).
    void tokenRead();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> readToken(QPointer<ExternalRuntimeCard> card, quint64 generation);
    void showToken(std::optional<QString> token, quint64 generation);
    void lay();

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    std::optional<QString> m_endpoint;
    std::optional<QString> m_token;
    quint64 m_generation = 0;
    QWidget* m_ready = nullptr;
    QWidget* m_waiting = nullptr;
    QWidget* m_missing = nullptr;
    CredentialRow* m_listeningRow = nullptr;
    QLabel* m_missingNote = nullptr;
    // The keyring answered the latest read.
    bool m_tokenAnswered = false;
    CredentialRow* m_endpointRow = nullptr;
    CredentialRow* m_tokenRow = nullptr;
    CopyControl* m_snippetCopy = nullptr;
    QLabel* m_snippet = nullptr;
    QVBoxLayout* m_readyColumn = nullptr;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
