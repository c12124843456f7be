#pragma once
// The user's own keys ("bring your own key") in the keyring: one item per environment
// variable, account "quillmar.byok.<variable>" under the companion's keyring service, and the
// environment entries they make for agent processes.
//
// Also the private keys of cloud boxes, account "quillmar.box.<box>", and each cloud
// provider's stored credentials.
//
// Values are UTF-8 text. A value counts as stored only when its item exists, its bytes are
// valid UTF-8 and the text is not empty; it is returned as stored. A read the keyring refuses
// counts as nothing stored; nothing here logs, shows or keeps a value.
//
// Every operation is an awaited Secret Service exchange: call them from the main thread.

#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include <QFuture>
#include <QStringList>

#include <optional>

namespace quillmar {
struct AgentCredential;
}

namespace quillmar::runtime {

class CredentialVault final : public ICredentialVault {
public:
    CredentialVault();

    // The twelve bring-your-own names, in their fixed order; nothing else is ever read into
    // `byokEnvironment` or `storedBYOKNames`.
    [[nodiscard]] static const QStringList& knownNames();
    // The voice-room names (URL, key and secret), which no worker receives: the secret signs
    // room tokens on this computer only.
    [[nodiscard]] static const QStringList& withheldFromWorkers();
    // `stored` without the names a worker never receives.
    [[nodiscard]] static QMap<QString, QString> forWorkers(QMap<QString, QString> stored);
    // The keyring's refusal as the user reads it: its own description (or "Keyring error"),
    // then " (code <n>)".
    [[nodiscard]] static QString refusalText(const keychain::KeychainStatus& status);

    // The stored value of one variable, under the reading rule above.
    [[nodiscard]] QCoro::Task<std::optional<QString>> byokSecret(QString name) override;
    // Stores the value trimmed of white space and line breaks; a blank value removes the item
    // and stores nothing. A value holding a line break or a control character inside is
    // refused: it would end or split the header a worker sends it in.
    [[nodiscard]] QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) override;
    // Removes the item of one variable; the keyring's status is not reported.
    [[nodiscard]] QCoro::Task<void> removeBYOKSecret(QString name);
    // Stores a pasted key under the credential's variable its prefix selects and removes the
    // items of the credential's other variables, so it is kept under one at a time. A blank key
    // changes nothing. The other items are removed only once the key is accepted.
    [[nodiscard]] QCoro::Task<VaultWrite> storeAgentCredential(QString secret, AgentCredential credential);
    // Removes the items of every variable of the credential.
    [[nodiscard]] QCoro::Task<void> removeAgentCredential(AgentCredential credential);

    // A box's key: "quillmar.box." + name. Like a key above, an item whose bytes are not UTF-8
    // or that is empty reads as none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> boxSecret(QString name) override;
    // Writes the value untrimmed; an empty name or value stores nothing. Never removes.
    [[nodiscard]] QCoro::Task<VaultWrite> setBoxSecret(QString value, QString name) override;
    // The keyring account of a box's key.
    [[nodiscard]] static QString boxAccount(const QString& name);

    // Every stored key; a pass whose reads the keyring did not answer (none there, locked,
    // refused) keeps the first one's words as the keyring's trouble.
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
    [[nodiscard]] std::optional<QString> keyringTrouble() const override { return m_keyringTrouble; }
    QCoro::Task<QSet<QString>> storedBYOKNames() override;
    // The connector's access token, refreshed first when it expires within a minute.
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override;

private:
    // The read of every stored variable under way: launches that begin together share one
    // pass over the keyring rather than each reading all twelve items.
    std::optional<QFuture<QMap<QString, QString>>> m_environmentPass;
    // What kept the last pass from reading the keyring; none when it answered.
    std::optional<QString> m_keyringTrouble;
};

} // namespace quillmar::runtime
