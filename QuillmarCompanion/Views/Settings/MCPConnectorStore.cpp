/*
 * Changes the connector list by loading it whole, editing it and saving it whole, and keeps what
 * belongs to a connector in the keyring under accounts derived from its id.
 */
#include "QuillmarCompanion/Views/Settings/MCPConnectorStore.h"

#include <QStringDecoder>

namespace quillmar::settingsviews {

void MCPConnectorStore::upsert(const MCPConnectorDefinition& definition)
{
    QList<MCPConnectorDefinition> list = loadDefinitions();
    list.removeIf([&](const MCPConnectorDefinition& stored) { return stored.id == definition.id; });
    list.append(definition);
    saveDefinitions(list);
}

QCoro::Task<void> MCPConnectorStore::remove(QString id)
{
    QList<MCPConnectorDefinition> list = loadDefinitions();
    list.removeIf([&](const MCPConnectorDefinition& stored) { return stored.id == id; });
    saveDefinitions(list);
    // Held by the task itself, so the keyring object lasts through both awaits even if the store
    // is gone by then.
    const std::shared_ptr<ConnectorKeychain> keychain = m_keychain;
    co_await keychain->remove(connectionAccount(id));
    co_await keychain->remove(secretAccount(id));
}

QCoro::Task<std::optional<QString>> MCPConnectorStore::storedSecret(QString id)
{
    const std::shared_ptr<ConnectorKeychain> keychain = m_keychain;
    const std::optional<QByteArray> data = co_await keychain->read(secretAccount(id));
    if (!data)
        co_return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. Bytes that aren't UTF-8 read as no secret at all.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString secret = decoder.decode(*data);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return secret;
}

QCoro::Task<bool> MCPConnectorStore::storeSecret(QString id, QString secret)
{
    const std::shared_ptr<ConnectorKeychain> keychain = m_keychain;
    co_return co_await keychain->write(secretAccount(id), secret.toUtf8());
}

} // namespace quillmar::settingsviews
