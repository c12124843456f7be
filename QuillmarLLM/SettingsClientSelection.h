#pragma once
// The one choice of a chat-completions client from this computer's saved assistant settings
// and keys, for the features that take "whatever provider the user set up" (live field
// guidance, knowledge curation): the saved preset, its stored key, its endpoint and model.
// Nothing for the on-device model, for this computer's own agent (`thisMac`, which has no key),
// for a vendor preset without a key, for an empty endpoint and for no model.
//
// The key is read when the client is made and goes only into the client; it is never logged.
// Stateless: every call reads the settings and the key afresh. Main thread (the key store is
// an awaited exchange).

#include "QuillmarLLM/OpenAICompatibleClient.h"

#include <qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::llm {

struct SettingsClient {
    OpenAICompatibleClient client;
    QString model;
};

namespace SettingsClientSelection {

// The most output tokens one answer may take.
inline constexpr qint64 kMaxTokens = 16'384;
inline const QString kAppTitle = QStringLiteral("Quillmar");
// The user default of the product's web address sent as the referer; an address that is not
// an https origin reads as the default.
inline const QString kRefererKey = QStringLiteral("companion.productWebAddress");
inline const QString kDefaultReferer = QStringLiteral("https://quillmar.app");

// Reads the stored key of a keychain account; none when there is none.
using KeyReader = std::function<QCoro::Task<std::optional<QString>>(QString account)>;

// `KeychainService::read`.
[[nodiscard]] KeyReader keychainReader();

// The client and model of the saved settings, or none. `defaults` is read before the
// first wait, so it only has to live until the call returns its task.
[[nodiscard]] QCoro::Task<std::optional<SettingsClient>> select(const UserDefaults& defaults,
                                                                KeyReader readKey = keychainReader());

} // namespace SettingsClientSelection

} // namespace quillmar::llm
