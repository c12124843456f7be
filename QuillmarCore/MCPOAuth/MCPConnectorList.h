#pragma once
// The reading side of the user's tool connectors, shared by the connectors card and the
// runtime: their list as JSON under "quillmar.mcp.connectors" in the user defaults, each
// one's sign-in ("quillmar.mcp.<id>") in the keyring, and the connected servers handed to
// workers. Nothing is cached: every question reads the store again.
//
// A stored list element that does not decode is never lost: the first read that finds it puts
// it aside under "quillmar.mcp.connectors.unreadable" (one log line naming the count) and
// keeps the readable ones as the list, so no later write can drop it.
//
// No server entry holds a token or a secret, only the name of the token variable. Nothing here
// logs one. Main thread only.

#include "models/Catalog/MCPConnector.h"
#include "models/Catalog/MCPServer.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quillmar {

class UserDefaults;

// The keyring items of the application's own service; a test's own stands in for it.
class ConnectorKeychain {
public:
    // The companion's keyring service, which every one of its items is kept under.
    static constexpr QStringView kService = u"com.dallowmere.quillmar";

    virtual ~ConnectorKeychain() = default;
    // The item's bytes; none when it is missing or cannot be read.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> read(QString account);
    // Whether the item was stored; an item already there is replaced in the same step.
    [[nodiscard]] virtual QCoro::Task<bool> write(QString account, QByteArray data);
    // A missing item is no error; a failure is ignored.
    [[nodiscard]] virtual QCoro::Task<void> remove(QString account);
};

class MCPConnectorList {
public:
    static constexpr QStringView kDefaultsKey = u"quillmar.mcp.connectors";
    static constexpr QStringView kUnreadableKey = u"quillmar.mcp.connectors.unreadable";

    MCPConnectorList(UserDefaults& defaults, std::shared_ptr<ConnectorKeychain> keychain);

    [[nodiscard]] static QString connectionAccount(const QString& id) { return u"quillmar.mcp." + id; }
    [[nodiscard]] static QString secretAccount(const QString& id) { return u"quillmar.mcp.secret." + id; }
    // "MCP_TOKEN_" and the id upper-cased, every character that is neither a letter nor a
    // number turned into "_".
    [[nodiscard]] static QString tokenVariable(const QString& id);

    [[nodiscard]] QList<MCPConnectorDefinition> loadDefinitions();
    // Replaces the stored list; one that cannot be encoded leaves it as it was.
    void saveDefinitions(const QList<MCPConnectorDefinition>& definitions);

    // The stored sign-in; none when there is none or it does not decode.
    [[nodiscard]] QCoro::Task<std::optional<MCPConnection>> connection(QString id);
    // One remote server per connector with a stored sign-in, in list order.
    [[nodiscard]] QCoro::Task<QList<MCPServer>> connectedServers();

    [[nodiscard]] const std::shared_ptr<ConnectorKeychain>& keychain() const { return m_keychain; }

protected:
    UserDefaults& m_defaults;
    std::shared_ptr<ConnectorKeychain> m_keychain;

private:
    // The elements put aside, the new ones appended after those already there.
    void keepAside(const QList<QJsonValue>& unreadable);
};

// The connection stored for a connector; none when there is no item or it does not decode.
[[nodiscard]] QCoro::Task<std::optional<MCPConnection>> loadConnection(ConnectorKeychain& keychain, QString connectorID);

} // namespace quillmar
