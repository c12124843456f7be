#pragma once
// The user's API keys for the model providers and for ElevenLabs text-to-speech, kept in the
// keychain as items of the service "com.quillmar.apikeys", one account per key. It only stores
// and returns text: it does not check keys and knows nothing of providers beyond the account
// names. Keys are never logged or shown here; the error text of a failed save names the
// failure, never the key.
//
// The operations are awaited Secret Service exchanges (see QuillmarCore/Keychain/Keychain.h):
// call them from a thread that runs a Qt event loop. Callers that may save or remove the same
// account from several places at once serialise those calls themselves.

#include "QuillmarLLM/LLMProviderPreset.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quillmar::llm::KeychainService {

using keychain::KeychainStatus;

// The keychain service of every key.
inline const QString keyService = QStringLiteral("com.quillmar.apikeys");

namespace Account {
inline const QString elevenLabs = QStringLiteral("quillmar.tts.elevenlabs.apiKey");
} // namespace Account

// "quillmar.llm.<raw value>.apiKey" for a preset that uses a key; none for the others.
[[nodiscard]] std::optional<QString> llmAccount(LLMProviderPreset preset);

// The stored key; none when there is no item, the keychain refuses, or the bytes are not
// UTF-8.
[[nodiscard]] QCoro::Task<std::optional<QString>> read(QString account);
[[nodiscard]] QCoro::Task<bool> contains(QString account);

// Stores `key` exactly as given. The new key replaces an old one in one step: when the
// keychain refuses the write, the old key stays. An empty key removes the item.
[[nodiscard]] QCoro::Task<KeychainStatus> save(QString key, QString account);

// Removes the item; an account without one succeeds.
[[nodiscard]] QCoro::Task<KeychainStatus> deleteItem(QString account);

// The text for the user: the keyring's failure in this computer's words (keychain::failureText).
[[nodiscard]] QString errorMessage(const KeychainStatus& status);

} // namespace quillmar::llm::KeychainService
