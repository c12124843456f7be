/*
 * Turns the stored settings into the values a request needs, and back into JSON bytes. `load`
 * passes the bytes through `decode`, and `save` gets them from `encode`. The record keeps what was
 * entered: the resolving methods apply their fallbacks at the moment of reading and change no
 * field. A loaded record is a separate value, so a later change in the store reaches it only
 * through a new `load`.
 */
#include "QuillmarLLM/LLMProviderSettings.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar::llm {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcProviderSettings, QUILLMAR_LOG_COMPANION, "provider-settings")

} // namespace

const LLMProviderSettings& LLMProviderSettings::defaults()
{
    static const LLMProviderSettings record;
    return record;
}

LLMProviderSettings LLMProviderSettings::load(const UserDefaults& store)
{
    const QByteArray data = store.data(kStorageKey);
    // An empty entry is not a failure and returns without a warning; only bytes that fail to
    // decode are logged.
    if (data.isEmpty())
        return defaults();
    try {
        return decodeJson<LLMProviderSettings>(data);
    } catch (const DecodingError& error) {
        qCWarning(lcProviderSettings) << "settings: the stored provider settings do not decode, using the defaults:"
                                      << error.codingPath() << error.description();
        return defaults();
    }
}

void LLMProviderSettings::save(UserDefaults& store, LLMProviderSettingsNotifier& notifier) const
{
    try {
        // The encoding runs before `setData` is entered, so a record that cannot be encoded leaves
        // the earlier entry in place.
        store.setData(kStorageKey, encodeJson(*this));
    } catch (const EncodingError& error) {
        qCWarning(lcProviderSettings) << "settings: the provider settings could not be encoded:" << error.description();
    }
    // Comes after the write, so that a slot called directly from the signal can `load` and find
    // the new record.
    notifyDidChange(notifier);
}

void LLMProviderSettings::notifyDidChange(LLMProviderSettingsNotifier& notifier)
{
    notifier.notifyDidChange();
}

QString LLMProviderSettings::resolvedBaseURL() const
{
    if (preset == LLMProviderPreset::custom)
        return baseURL;
    // The test is on the optional, not on its text: an endpoint that is present but empty is still
    // returned, and `baseURL` is reached only for a preset without a default endpoint.
    if (auto endpoint = llm_provider_preset::defaultBaseURL(preset))
        return *endpoint;
    return baseURL;
}

QString LLMProviderSettings::resolvedModelId() const
{
    return modelId.isEmpty() ? llm_provider_preset::firstSuggestedModelID(preset) : modelId;
}

QString LLMProviderSettings::resolvedVoiceModelId() const
{
    return voiceModelId.isEmpty() ? resolvedModelId() : voiceModelId;
}

QString LLMProviderSettings::roleModelOverride(Role role) const
{
    switch (role) {
    case Role::chat:
        return {};
    case Role::brief:
        return text::trimmedSpacesAndTabs(briefModelId);
    case Role::listenScript:
        return text::trimmedSpacesAndTabs(listenModelId);
    case Role::curation:
        return text::trimmedSpacesAndTabs(curationModelId);
    }
    return {};
}

QString LLMProviderSettings::modelIdForRole(Role role) const
{
    // With `modelId` "a" and `briefModelId` " b ", `brief` gives "b"; with `briefModelId` all
    // spaces it gives "a". The fallback is the raw `modelId`, so the result can be empty, whereas
    // `resolvedModelId` goes on to the preset's suggestion.
    const QString override = roleModelOverride(role);
    return override.isEmpty() ? modelId : override;
}

QString LLMProviderSettings::reasoningEffortForRole(Role role) const
{
    if (role == Role::brief || role == Role::listenScript) {
        // Trimming first makes " high " count as "high", and a field of spaces count as unset,
        // which ends in "low".
        const QString effort = text::trimmedSpacesAndTabs(briefReasoningEffort);
        if (!effort.isEmpty())
            return effort;
    }
    return QStringLiteral("low");
}

QString LLMProviderSettings::label(Role role)
{
    switch (role) {
    case Role::chat:
        return QStringLiteral("Chat");
    case Role::brief:
        return QStringLiteral("Brief");
    case Role::listenScript:
        return QStringLiteral("Listen script");
    case Role::curation:
        return QStringLiteral("Curation");
    }
    return {};
}

QList<LLMProviderSettings::Role> LLMProviderSettings::allRoles()
{
    return allCases<Role>();
}

void LLMProviderSettings::encode(JsonObjectWriter& out) const
{
    // Each key must match the one `decode` reads. A key renamed on one side only would read as
    // missing, and its field would go back to the default without any error.
    out.write(u"preset", preset);
    out.write(u"modelId", modelId);
    out.write(u"baseURL", baseURL);
    out.write(u"preferOnDevice", preferOnDevice);
    out.write(u"voiceModelId", voiceModelId);
    out.write(u"briefModelId", briefModelId);
    out.write(u"listenModelId", listenModelId);
    out.write(u"curationModelId", curationModelId);
    out.write(u"briefReasoningEffort", briefReasoningEffort);
    out.write(u"liveVoiceEnabled", liveVoiceEnabled);
    out.write(u"liveVoice", liveVoice);
}

LLMProviderSettings LLMProviderSettings::decode(const JsonObjectReader& in)
{
    // Every key is optional (missing or null gives the default); a wrong type, or a preset
    // that is not one of the raw values, fails the whole record.
    LLMProviderSettings settings;
    // The fallbacks repeat the member initialisers of the struct. If the two drift apart, a record
    // that lacks a key loads with a different value than `defaults()` has.
    settings.preset = in.defaulted<LLMProviderPreset>(u"preset", LLMProviderPreset::onDevice);
    settings.modelId = in.defaulted<QString>(u"modelId", {});
    settings.baseURL = in.defaulted<QString>(u"baseURL", {});
    settings.preferOnDevice = in.defaulted<bool>(u"preferOnDevice", true);
    settings.voiceModelId = in.defaulted<QString>(u"voiceModelId", {});
    settings.briefModelId = in.defaulted<QString>(u"briefModelId", {});
    settings.listenModelId = in.defaulted<QString>(u"listenModelId", {});
    settings.curationModelId = in.defaulted<QString>(u"curationModelId", {});
    settings.briefReasoningEffort = in.defaulted<QString>(u"briefReasoningEffort", {});
    settings.liveVoiceEnabled = in.defaulted<bool>(u"liveVoiceEnabled", true);
    settings.liveVoice = in.defaulted<QString>(u"liveVoice", {});
    return settings;
}

} // namespace quillmar::llm

#include "moc_LLMProviderSettings.cpp"
