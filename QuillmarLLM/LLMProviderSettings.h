#pragma once
// The user's choice of language-model provider for the application's own assistant features:
// the preset, a model per role, an optional base URL and a few voice options, with the rules
// that resolve the effective base URL, model and reasoning effort. Stored as JSON bytes in the
// user-defaults store; it never holds an API key (those live in the keychain).
//
// Loading never fails: a missing entry or one that does not decode as a whole gives the
// defaults and leaves the entry as it is. Saving announces the change through the
// `LLMProviderSettingsNotifier` its owner created.

#include "QuillmarLLM/LLMProviderPreset.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QObject>
#include <QString>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::llm {

// Announces that the saved provider settings changed. The owner of the settings creates one
// and passes it to every save; a consumer that keeps a client across changes connects to
// `didChange` and rebuilds. The signal is emitted on the saving thread.
class LLMProviderSettingsNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyDidChange() { Q_EMIT didChange(); }

Q_SIGNALS:
    void didChange();
};

struct LLMProviderSettings {
    // The features that may pick a model of their own; `chat` always uses `modelId`.
    QUILLMAR_NESTED_ENUM(Role, chat, brief, listenScript, curation)

    // The user-defaults key of the stored record.
    static inline const QString kStorageKey = QStringLiteral("quillmar.llm.providerSettings");

    LLMProviderPreset preset = LLMProviderPreset::onDevice;
    // The chat model, and the fallback model of every other role.
    QString modelId;
    // Typed by the user; used for `custom` and `onDevice` only.
    QString baseURL;
    bool preferOnDevice = true;
    // The model for spoken commands; empty means the chat model.
    QString voiceModelId;
    QString briefModelId;
    QString listenModelId;
    QString curationModelId;
    // The reasoning effort of `brief` and `listenScript`; empty means "low".
    QString briefReasoningEffort;
    bool liveVoiceEnabled = true;
    QString liveVoice;

    // Every field at its default; built once.
    [[nodiscard]] static const LLMProviderSettings& defaults();

    // The stored record, read afresh on every call; the defaults when nothing readable is
    // stored.
    [[nodiscard]] static LLMProviderSettings load(const UserDefaults& store);
    // Stores the record, replacing the earlier one, and emits `didChange` once.
    void save(UserDefaults& store, LLMProviderSettingsNotifier& notifier) const;
    // Emits `didChange` without writing.
    static void notifyDidChange(LLMProviderSettingsNotifier& notifier);

    // `custom`: `baseURL` as typed; a preset with a default endpoint: that endpoint (empty for
    // `thisMac`); `onDevice`: `baseURL`.
    [[nodiscard]] QString resolvedBaseURL() const;
    // `modelId`, else the preset's first suggested model.
    [[nodiscard]] QString resolvedModelId() const;
    // `voiceModelId`, else `modelId`, else the preset's first suggested model.
    [[nodiscard]] QString resolvedVoiceModelId() const;

    // The role's own model field without surrounding spaces and tabs (line breaks stay);
    // empty for `chat`.
    [[nodiscard]] QString roleModelOverride(Role role) const;
    // The override when there is one, else `modelId` as stored.
    [[nodiscard]] QString modelIdForRole(Role role) const;
    // `briefReasoningEffort` trimmed for `brief` and `listenScript` when not empty; else "low".
    [[nodiscard]] QString reasoningEffortForRole(Role role) const;

    [[nodiscard]] static QString label(Role role);
    [[nodiscard]] static QList<Role> allRoles();

    void encode(JsonObjectWriter& out) const;
    static LLMProviderSettings decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(LLMProviderSettings, preset, modelId, baseURL, preferOnDevice, voiceModelId, briefModelId,
                           listenModelId, curationModelId, briefReasoningEffort, liveVoiceEnabled, liveVoice)
};

} // namespace quillmar::llm
