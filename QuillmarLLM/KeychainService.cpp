/*
 * Turns a provider preset into an account name and passes reads, lookups, writes and removals
 * under one fixed service to the keychain functions. Around those calls it converts between key
 * text and UTF-8 bytes, and folds some outcomes together, so a caller of read cannot tell a
 * missing item from a failed one.
 */
#include "QuillmarLLM/KeychainService.h"

#include <QStringDecoder>

namespace quillmar::llm::KeychainService {

using keychain::KeychainCode;

std::optional<QString> llmAccount(LLMProviderPreset preset)
{
    if (!llm_provider_preset::usesAPIKey(preset))
        return std::nullopt;
    return u"quillmar.llm." + rawValue(preset) + u".apiKey";
}

QCoro::Task<std::optional<QString>> read(QString account)
{
    const keychain::KeychainReadResult result = co_await keychain::readItem(keyService, std::move(account));
    if (!result.status.isSuccess())
        co_return std::nullopt;
    // Strict UTF-8, and a leading byte-order mark is part of the key.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // Decoding runs during this conversion to QString, so hasError means something only after it.
    QString key = decoder(result.data);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return key;
}

QCoro::Task<bool> contains(QString account)
{
    co_return co_await keychain::containsItem(keyService, std::move(account));
}

QCoro::Task<KeychainStatus> save(QString key, QString account)
{
    // Removal goes through deleteItem below, so saving an empty key to an account without an item
    // also succeeds.
    if (key.isEmpty())
        co_return co_await deleteItem(std::move(account));
    // Text that has no UTF-8 form (a lone surrogate) is refused rather than stored altered.
    if (!key.isValidUtf16())
        co_return KeychainStatus::failure(KeychainCode::otherError, QString());
    co_return co_await keychain::writeItem(keyService, std::move(account), key.toUtf8());
}

QCoro::Task<KeychainStatus> deleteItem(QString account)
{
    KeychainStatus status = co_await keychain::deleteItem(keyService, std::move(account));
    // Makes removal repeatable; other failures pass through unchanged.
    if (status.is(KeychainCode::entryNotFound))
        status = KeychainStatus::success();
    co_return status;
}

QString errorMessage(const KeychainStatus& status)
{
    return keychain::failureText(status);
}

} // namespace quillmar::llm::KeychainService
