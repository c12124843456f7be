/*
 * Stores and reads provider keys and box secrets as keyring items, and assembles the environment
 * made from those keys. Items share one keyring service with the Companion's identity store, so
 * the account name is what tells them apart. Each read goes to the keyring and treats a refused,
 * empty or undecodable item as absent; only the environment pass also records why the keyring
 * refused. That pass is shared by callers that overlap, while its result is not reused once it has
 * finished. Writes report a refusal in words instead of throwing.
 */
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"
#include "models/Foundation/Clock.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Text.h"

#include <QPromise>
#include <QStringDecoder>

#include <QCoroFuture>

namespace quillmar::runtime {

namespace {

const QString& vaultService()
{
    return networking::CompanionIdentityStore::service;
}

// A line break or control character inside a key would end the header it is sent in, or
// split the variable's value in a shell that reads it.
bool holdsBreakOrControl(const QString& value)
{
    // The category test covers tab and NUL as well as CR and LF. U+2028 and U+2029 are separators
    // by category, not controls, so they are tested by value.
    for (const QChar character : value) {
        const char16_t unit = character.unicode();
        if (character.category() == QChar::Other_Control || unit == 0x2028 || unit == 0x2029 || unit == 0x85)
            return true;
    }
    return false;
}

// Takes its strings by value because the coroutine suspends: a reference to a caller's temporary
// could dangle by the time it resumes.
QCoro::Task<VaultWrite> writeAccount(QString account, QString value)
{
    const keychain::KeychainStatus status = co_await keychain::writeItem(vaultService(), account, value.toUtf8());
    if (status.isSuccess())
        co_return VaultWrite{.stored = true, .refusal = std::nullopt};
    co_return VaultWrite{.stored = false, .refusal = CredentialVault::refusalText(status)};
}

// The item's text; none when it is missing, refused, empty or not UTF-8. `trouble`, when
// given, gets the keyring's words for a read it did not answer (a missing item is none).
QCoro::Task<std::optional<QString>> readText(QString account, std::optional<QString>* trouble = nullptr)
{
    const keychain::KeychainReadResult read = co_await keychain::readItem(vaultService(), account);
    if (!read.status.isSuccess()) {
        // Only the first refusal is kept, so one `trouble` can be passed through a series of reads
        // without later failures overwriting it.
        if (trouble && !*trouble && !read.status.is(keychain::KeychainCode::entryNotFound))
            *trouble = CredentialVault::refusalText(read.status);
        co_return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(read.data);
    // An item that was read but holds bad UTF-8 or nothing gives none without touching `trouble`,
    // since the keyring did answer.
    if (decoder.hasError() || text.isEmpty())
        co_return std::nullopt;
    co_return text;
}

VaultWrite refusedForm()
{
    return {.stored = false, .refusal = QStringLiteral("a key can't hold a line break or a control character")};
}

} // namespace

CredentialVault::CredentialVault() = default;

const QStringList& CredentialVault::knownNames()
{
    static const QStringList names{
        QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("OPENAI_API_KEY"),
        QStringLiteral("GEMINI_API_KEY"),    QStringLiteral("ZHIPUAI_API_KEY"),         QStringLiteral("DEEPSEEK_API_KEY"),
        QStringLiteral("MOONSHOT_API_KEY"),  QStringLiteral("XAI_API_KEY"),             QStringLiteral("OPENROUTER_API_KEY"),
        QStringLiteral("LIVEKIT_URL"),       QStringLiteral("LIVEKIT_API_KEY"),         QStringLiteral("LIVEKIT_API_SECRET"),
    };
    return names;
}

const QStringList& CredentialVault::withheldFromWorkers()
{
    static const QStringList names{QStringLiteral("LIVEKIT_URL"), QStringLiteral("LIVEKIT_API_KEY"),
                                   QStringLiteral("LIVEKIT_API_SECRET")};
    return names;
}

QMap<QString, QString> CredentialVault::forWorkers(QMap<QString, QString> stored)
{
    // Works on the by-value copy, so the caller's map keeps the withheld names.
    for (const QString& name : withheldFromWorkers())
        stored.remove(name);
    return stored;
}

QString CredentialVault::refusalText(const keychain::KeychainStatus& status)
{
    return keychain::failureText(status);
}

QCoro::Task<std::optional<QString>> CredentialVault::byokSecret(QString name)
{
    co_return co_await readText(byokAccount(name));
}

QCoro::Task<VaultWrite> CredentialVault::setBYOKSecret(QString value, QString name)
{
    const QString trimmed = text::trimmed(value);
    // Whitespace alone counts as empty: saving "  " deletes the stored key.
    if (trimmed.isEmpty()) {
        co_await removeBYOKSecret(name);
        co_return VaultWrite{};
    }
    // Tested after trimming, so a newline pasted at the end of a key is dropped, while one in the
    // middle is refused.
    if (holdsBreakOrControl(trimmed))
        co_return refusedForm();
    co_return co_await writeAccount(byokAccount(name), trimmed);
}

QCoro::Task<void> CredentialVault::removeBYOKSecret(QString name)
{
    const keychain::KeychainStatus ignored = co_await keychain::deleteItem(vaultService(), byokAccount(name));
    Q_UNUSED(ignored);
}

QString CredentialVault::boxAccount(const QString& name)
{
    // For example "db" becomes "quillmar.box.db". Changing the prefix would leave secrets already
    // stored under the old accounts unread.
    return u"quillmar.box." + name;
}

QCoro::Task<std::optional<QString>> CredentialVault::boxSecret(QString name)
{
    co_return co_await readText(boxAccount(name));
}

QCoro::Task<VaultWrite> CredentialVault::setBoxSecret(QString value, QString name)
{
    // Unlike a provider key, an empty value here deletes nothing; the stored secret stays. Other
    // values are written as given, untrimmed.
    if (name.isEmpty() || value.isEmpty())
        co_return VaultWrite{};
    co_return co_await writeAccount(boxAccount(name), value);
}

QCoro::Task<VaultWrite> CredentialVault::storeAgentCredential(QString secret, AgentCredential credential)
{
    const AgentCredential::Destination destination = credential.envVarForKey(secret);
    // Leaves before any write or removal, so an empty key does not clear what is stored.
    if (destination.key.isEmpty())
        co_return VaultWrite{};
    if (holdsBreakOrControl(destination.key))
        co_return refusedForm();
    // Written first: a refused write keeps whatever was stored before.
    const VaultWrite written = co_await writeAccount(byokAccount(destination.variable), destination.key);
    if (!written.stored)
        co_return written;
    // Leaves the credential under one variable. If it can use A or B and this key belongs to B, B
    // has been written above and A is now deleted, so an older key in A does not linger beside it.
    for (const QString& variable : credential.envVarNames()) {
        if (variable != destination.variable)
            co_await removeBYOKSecret(variable);
    }
    co_return written;
}

QCoro::Task<void> CredentialVault::removeAgentCredential(AgentCredential credential)
{
    for (const QString& variable : credential.envVarNames())
        co_await removeBYOKSecret(variable);
}

QCoro::Task<QMap<QString, QString>> CredentialVault::byokEnvironment()
{
    // Joins a pass still under way, so overlapping callers cause one round of keyring reads. A
    // finished pass is not reused, which lets keys saved since then show up.
    if (m_environmentPass && !m_environmentPass->isFinished()) {
        // A copy of the future, because the member may be replaced by a newer pass while this
        // caller is suspended.
        const QFuture<QMap<QString, QString>> pass = *m_environmentPass;
        co_return co_await pass;
    }
    QPromise<QMap<QString, QString>> promise;
    promise.start();
    // Must be set before the first co_await below; a caller arriving during that suspension would
    // otherwise start a second pass.
    m_environmentPass = promise.future();
    QMap<QString, QString> environment;
    std::optional<QString> trouble;
    for (const QString& name : knownNames()) {
        if (std::optional<QString> value = co_await readText(byokAccount(name), &trouble))
            environment.insert(name, std::move(*value));
    }
    // Replaced on every pass, so a pass without refusals clears the earlier text. It is set before
    // the promise finishes, so callers that joined find the trouble belonging to their result.
    m_keyringTrouble = std::move(trouble);
    promise.addResult(environment);
    promise.finish();
    co_return environment;
}

QCoro::Task<QSet<QString>> CredentialVault::storedBYOKNames()
{
    QSet<QString> names;
    for (const QString& name : knownNames()) {
        // Reads each secret just to learn that it exists. A refused read looks like a missing key
        // here, and the recorded keyring trouble is left as it was.
        if (co_await byokSecret(name))
            names.insert(name);
    }
    co_return names;
}

QCoro::Task<std::optional<QString>> CredentialVault::validAccessToken(QString connectorID)
{
    co_return co_await MCPOAuthCoordinator::validAccessToken(std::move(connectorID), nullptr, SystemClock::shared());
}

} // namespace quillmar::runtime
