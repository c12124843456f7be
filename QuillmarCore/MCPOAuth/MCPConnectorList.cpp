/*
 * Keeps connector definitions as JSON in the user defaults and their sign-ins in the keychain, and
 * joins the two into server entries. Loading the definitions can also write: elements that don't
 * decode are moved to a second defaults key and the list is saved without them. A connector
 * becomes a server entry when its keychain item exists and parses. The entry then carries the name
 * of a token variable made from the connector's id, not the token.
 */
#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>

namespace quillmar {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcConnectors, QUILLMAR_LOG_COMPANION, "mcp-connectors")

const QString& service()
{
    // Built on the first call and then shared, so reads, writes and deletions address the same
    // keychain service.
    static const QString name = ConnectorKeychain::kService.toString();
    return name;
}

} // namespace

// The account is taken by value because the coroutine may outlive the caller's string. Any status
// but success gives nullopt, so callers can't tell the causes apart.
QCoro::Task<std::optional<QByteArray>> ConnectorKeychain::read(QString account)
{
    const keychain::KeychainReadResult result = co_await keychain::readItem(service(), std::move(account));
    if (!result.status.isSuccess())
        co_return std::nullopt;
    co_return result.data;
}

QCoro::Task<bool> ConnectorKeychain::write(QString account, QByteArray data)
{
    co_return (co_await keychain::writeItem(service(), std::move(account), std::move(data))).isSuccess();
}

// The result is dropped, so finishing says nothing about whether an item was deleted.
QCoro::Task<void> ConnectorKeychain::remove(QString account)
{
    (void)co_await keychain::deleteItem(service(), std::move(account));
}

// A null keychain is replaced by a default one, which is why the methods below dereference
// m_keychain without a check.
MCPConnectorList::MCPConnectorList(UserDefaults& defaults, std::shared_ptr<ConnectorKeychain> keychain)
    : m_defaults(defaults), m_keychain(keychain ? std::move(keychain) : std::make_shared<ConnectorKeychain>())
{
}

// Turns an id into a variable name: letters and numbers stay, upper-cased, and anything else
// becomes an underscore. For example, my-server.2 gives MCP_TOKEN_MY_SERVER_2.
QString MCPConnectorList::tokenVariable(const QString& id)
{
    QString variable = QStringLiteral("MCP_TOKEN_");
    // The loop takes views into this string, so it needs a name and must live until the loop ends.
    const QString upper = id.toUpper();
    for (const QStringView character : text::characters(upper)) {
        // A character may span several code points. The first one decides, and the character is
        // then kept whole or replaced by a single underscore.
        const char32_t first = text::firstCodePoint(character);
        if (text::isLetter(first) || text::isNumber(first))
            variable.append(character);
        else
            variable.append(u'_');
    }
    return variable;
}

QList<MCPConnectorDefinition> MCPConnectorList::loadDefinitions()
{
    const QString key = kDefaultsKey.toString();
    if (!m_defaults.contains(key))
        return {};
    const QByteArray stored = m_defaults.data(key);
    // If parsing throws, this stays a null value, which is not an array, so broken JSON takes the
    // same branch as a value of the wrong type.
    QJsonValue parsed;
    try {
        parsed = parseJson(stored);
    } catch (const DecodingError&) {
    }
    QList<MCPConnectorDefinition> readable;
    QList<QJsonValue> unreadable;
    if (parsed.isArray()) {
        for (const QJsonValue& element : parsed.toArray()) {
            // Decoding is guarded per element, so one bad entry doesn't cost the others. With
            // three stored and the second unreadable, two are returned and one is set aside.
            try {
                readable.append(fromJson<MCPConnectorDefinition>(element));
            } catch (const DecodingError&) {
                unreadable.append(element);
            }
        }
    } else {
        // Not a list at all: the whole value is kept, as text.
        unreadable.append(text::fromUtf8Lossy(stored));
    }
    if (!unreadable.isEmpty()) {
        // Setting aside comes before saving the shortened list, so the entries are stored under
        // the second key before they leave the first. After the save, the next load doesn't meet
        // them again.
        keepAside(unreadable);
        qCWarning(lcConnectors).noquote() << u"connectors: " + QString::number(unreadable.size())
                                                 + u" stored connector(s) could not be read; kept under "
                                                 + kUnreadableKey.toString();
        saveDefinitions(readable);
    }
    return readable;
}

// Adds to what earlier loads kept instead of replacing it. An earlier array is extended, another
// JSON value becomes the first element, and text that isn't JSON is kept as a string: an earlier 7
// and a new 8 give [7,8].
void MCPConnectorList::keepAside(const QList<QJsonValue>& unreadable)
{
    const QString key = kUnreadableKey.toString();
    QJsonArray kept;
    if (m_defaults.contains(key)) {
        const QByteArray earlier = m_defaults.data(key);
        try {
            const QJsonValue value = parseJson(earlier);
            kept = value.isArray() ? value.toArray() : QJsonArray{value};
        } catch (const DecodingError&) {
            kept = QJsonArray{text::fromUtf8Lossy(earlier)};
        }
    }
    for (const QJsonValue& element : unreadable)
        kept.append(element);
    m_defaults.setData(key, canonicalJson(kept));
}

void MCPConnectorList::saveDefinitions(const QList<MCPConnectorDefinition>& definitions)
{
    // If encoding throws, setData is not reached and the stored list stays as it was; the caller
    // isn't told.
    try {
        m_defaults.setData(kDefaultsKey.toString(), encodeJson(definitions));
    } catch (const EncodingError&) {
    }
}

QCoro::Task<std::optional<MCPConnection>> MCPConnectorList::connection(QString id)
{
    // This local copy keeps the keychain alive while the coroutine is suspended, as loadConnection
    // holds just a reference to it.
    const std::shared_ptr<ConnectorKeychain> keychain = m_keychain;
    co_return co_await loadConnection(*keychain, std::move(id));
}

// The caller must keep the keychain alive until the task finishes. A failed read and data that
// doesn't parse both end in an empty result.
QCoro::Task<std::optional<MCPConnection>> loadConnection(ConnectorKeychain& keychain, QString connectorID)
{
    const std::optional<QByteArray> data = co_await keychain.read(MCPConnectorList::connectionAccount(connectorID));
    if (!data)
        co_return std::nullopt;
    co_return MCPConnection::fromStoredForm(*data);
}

QCoro::Task<QList<MCPServer>> MCPConnectorList::connectedServers()
{
    // The list and the keychain are copied into locals before the first suspension, so the loop
    // doesn't depend on member state that may change meanwhile. Lookups run one after another, so
    // servers keep the order of the definitions.
    const QList<MCPConnectorDefinition> list = loadDefinitions();
    const std::shared_ptr<ConnectorKeychain> keychain = m_keychain;
    QList<MCPServer> servers;
    for (const MCPConnectorDefinition& connector : list) {
        const std::optional<QByteArray> data = co_await keychain->read(connectionAccount(connector.id));
        // The sign-in is proof only: none of its values goes into the entry.
        if (!data || !MCPConnection::fromStoredForm(*data))
            continue;
        // The same name goes into the required credentials and the Authorization header, and the
        // two must match. For the id docs both hold MCP_TOKEN_DOCS.
        const QString variable = tokenVariable(connector.id);
        MCPServer server;
        server.id = connector.id;
        server.name = connector.name;
        server.blurb = QStringLiteral("Connected tool server");
        server.symbol = QStringLiteral("puzzlepiece.extension");
        server.command = QString();
        server.requiredCredentials = {variable};
        server.url = connector.url;
        server.transport = QStringLiteral("http");
        server.headers.insert(QStringLiteral("Authorization"), variable);
        servers.append(server);
    }
    co_return servers;
}

} // namespace quillmar
