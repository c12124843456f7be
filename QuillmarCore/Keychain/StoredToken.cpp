/*
 * Sorts a keychain read into refused, missing or found, and decides from that whether a token may
 * be minted. Minting happens only after an answered read that gave no usable token, so a locked or
 * unreachable keyring leaves what it holds untouched.
 */
#include "QuillmarCore/Keychain/StoredToken.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include <QStringDecoder>

namespace quillmar::keychain {

namespace {

std::optional<QString> usableToken(const QByteArray& data)
{
    if (data.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs on assignment to the string, so `hasError()` means something only after
    // this line.
    QString text = decoder.decode(data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

bool StoredTokenRead::noKeychain() const
{
    return code == static_cast<qint32>(KeychainCode::noBackendAvailable);
}

QCoro::Task<StoredTokenRead> readStoredToken(QString service, QString account)
{
    const KeychainReadResult read = co_await readItem(std::move(service), std::move(account));
    if (read.status.is(KeychainCode::entryNotFound))
        co_return StoredTokenRead{read.status.code, true, false, std::nullopt};
    if (!read.status.isSuccess())
        co_return StoredTokenRead{read.status.code, false, false, std::nullopt};
    // Found stays true even when the bytes are no usable text, which keeps `missing()` false for
    // them.
    co_return StoredTokenRead{0, true, true, usableToken(read.data)};
}

QCoro::Task<EnsuredToken> ensureStoredToken(QString service, QString account, std::function<QString()> mint)
{
    const StoredTokenRead read = co_await readStoredToken(service, account);
    if (!read.answered)
        co_return EnsuredToken{std::nullopt, EnsuredToken::Failure::unreadable, read.code};
    if (read.token)
        co_return EnsuredToken{read.token, EnsuredToken::Failure::none, 0};
    QString minted = mint();
    const KeychainStatus written = co_await writeItem(std::move(service), std::move(account), minted.toUtf8());
    // A token that could not be stored is dropped, so the caller never gets one the keychain did
    // not accept.
    if (!written.isSuccess())
        co_return EnsuredToken{std::nullopt, EnsuredToken::Failure::unwritable, written.code};
    co_return EnsuredToken{std::move(minted), EnsuredToken::Failure::none, 0};
}

} // namespace quillmar::keychain
