#pragma once
// The "Tool connectors (MCP)" card: the user's remote MCP servers, each added once through the
// editor sheet and signed in to with OAuth; a connector is connected while its sign-in is
// stored. The list, the secrets and the sign-ins live in `MCPConnectorStore`; the sign-in
// itself is the `IMCPSignIn` port's.
//
// A server address reaches the sign-in only when it is https, or http to this computer
// (127.0.0.1, localhost, [::1]); the editor keeps "Save & connect" off for any other address
// and says why. The client secret is typed into a masked field that is never filled back,
// goes only to the keyring, and is dropped with the sheet. Texts read from the store or
// reported by a sign-in are shown as plain characters.
//
// One sign-in is followed at a time: starting another moves the progress indicator to it.
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/KeptTasks.h"
#include "QuillmarCompanion/Views/Settings/MCPConnectorStore.h"

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::runtime {
class IMCPSignIn;
} // namespace quillmar::runtime

namespace quillmar::settingsviews {

class TextButton;

// The sheet that adds a connector: its five fields, the redirect to register, Cancel and
// "Save & connect".
class MCPConnectorEditor final : public QDialog {
    Q_OBJECT
public:
    explicit MCPConnectorEditor(QWidget* parent = nullptr);

    // The address the sign-in may be given; none for one it may not.
    [[nodiscard]] static std::optional<QUrl> usableServerURL(const QString& text);
    // Why "Save & connect" is off for a typed address; none while it is fine or empty.
    [[nodiscard]] static std::optional<QString> urlRefusal(const QString& text);
    [[nodiscard]] static bool canSave(const QString& name, const QString& url, const QString& clientID);
    // The connector the fields describe: the id from the name, scopes split at spaces.
    [[nodiscard]] static MCPConnectorDefinition definition(const QString& name, const QString& url,
                                                           const QString& clientID, const QString& scopes);

    [[nodiscard]] QLineEdit* field(const QString& name) const;
    [[nodiscard]] bool saveEnabled() const;
    void save();

    static inline const QString kURLRefusal =
        QStringLiteral("The server URL must be an https:// address (http:// only for a server on this computer).");

Q_SIGNALS:
    // The connector and the secret exactly as typed (possibly empty).
    void saved(const quillmar::MCPConnectorDefinition& definition, const QString& clientSecret);

private:
    void refresh();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_clientID = nullptr;
    QLineEdit* m_secret = nullptr;
    QLineEdit* m_scopes = nullptr;
    QWidget* m_refusal = nullptr;
    TextButton* m_save = nullptr;
};

class MCPConnectorsCard final : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        UserDefaults& defaults;
        // None: the application's keyring service.
        std::shared_ptr<ConnectorKeychain> keychain = nullptr;
        std::shared_ptr<runtime::IMCPSignIn> signIn;
        // None: the system clock. A connection's token is judged on it.
        const Clock* clock = nullptr;
    };

    explicit MCPConnectorsCard(Deps deps, QWidget* parent = nullptr);
    ~MCPConnectorsCard() override;

    static inline const QString kInvalidURL = QStringLiteral("That server URL isn't valid.");
    // Under a connected row whose access token has run out (or does within a minute).
    static inline const QString kTokenRenewsOnNextUse =
        QStringLiteral("Its access token has run out; it is renewed the next time an agent uses this connector.");
    static inline const QString kTokenExpired =
        QStringLiteral("Its access token has run out and can't be renewed; reconnect to sign in again.");

    [[nodiscard]] const QList<MCPConnectorDefinition>& definitions() const { return m_definitions; }
    [[nodiscard]] const std::optional<QString>& connecting() const { return m_connecting; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isConnected(const QString& id) const { return m_connected.contains(id); }
    // What the next use does with a connected connector's access token.
    enum class TokenState { valid, renewsOnNextUse, expired };
    [[nodiscard]] std::optional<TokenState> tokenState(const QString& id) const
    {
        const auto found = m_connected.constFind(id);
        return found == m_connected.cend() ? std::nullopt : std::optional(*found);
    }
    [[nodiscard]] MCPConnectorEditor* editor() const { return m_editor; }
    // A keyring read or write of the card is under way.
    [[nodiscard]] bool isBusy() const { return m_busy > 0; }
    [[nodiscard]] MCPConnectorStore& store() { return m_store; }

    void openEditor();
    void saveAndConnect(const MCPConnectorDefinition& definition, const QString& clientSecret);
    void connectTo(const MCPConnectorDefinition& definition);
    void removeConnector(const QString& id);

Q_SIGNALS:
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    QWidget* connectorRow(const MCPConnectorDefinition& definition);
    void reload();
    QCoro::Task<void> readConnections(QPointer<MCPConnectorsCard> self);
    QCoro::Task<void> signIn(QPointer<MCPConnectorsCard> self, MCPConnectorDefinition definition,
                             std::optional<QString> newSecret);

    Deps m_deps;
    MCPConnectorStore m_store;
    QList<MCPConnectorDefinition> m_definitions;
    const Clock& m_clock;
    QHash<QString, TokenState> m_connected;
    std::optional<QString> m_connecting;
    std::optional<QString> m_error;
    QPointer<MCPConnectorEditor> m_editor;
    int m_busy = 0;
    int m_reads = 0;
    QVBoxLayout* m_body = nullptr;
    KeptTasks keep;
};

} // namespace quillmar::settingsviews
