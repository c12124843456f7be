/*
 * Reads and writes the listening preferences, falling back at several levels: an unknown raw text,
 * a blank voice or an undecodable stored value each gives a default. The raw texts and voice ids
 * are kept as given, and the accessors interpret them on each read. `load` returns a separate
 * value, so a later change reaches the store only through `save`.
 */
#include "models/Listening/ListenSettings.h"

#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar {

ListenSettings ListenSettings::of(ListenStyle style, ListenVoiceProvider provider, QMap<QString, QStringList> voices,
                                  std::optional<ListenStyle> showsStyle)
{
    ListenSettings settings;
    settings.setStyle(style);
    settings.setProvider(provider);
    settings.voices = std::move(voices);
    if (showsStyle)
        settings.setShowsStyle(*showsStyle);
    return settings;
}

ListenStyle ListenSettings::style() const
{
    return styleRaw == u"show" ? ListenStyle::show : ListenStyle::anchor;
}

ListenVoiceProvider ListenSettings::provider() const
{
    return enumFromRawValue<ListenVoiceProvider>(providerRaw).value_or(ListenVoiceProvider::device);
}

ListenStyle ListenSettings::showsStyle() const
{
    return showsStyleRaw == QStringLiteral("anchor") ? ListenStyle::anchor : ListenStyle::show;
}

bool ListenSettings::hasShowsStyle() const
{
    // An unknown text counts as unset here, although showsStyle() reads it as the show.
    return showsStyleRaw && enumFromRawValue<ListenStyle>(*showsStyleRaw).has_value();
}

std::pair<QString, QString> ListenSettings::voicePair(ListenVoiceProvider provider) const
{
    // The two slots fall back separately: a stored pair of a blank and "x" gives the provider's
    // first default and "x".
    const QStringList stored = voices.value(rawValue(provider));
    QString first = stored.isEmpty() ? QString() : text::trimmedSpacesAndTabs(stored.at(0));
    QString second = stored.size() < 2 ? QString() : text::trimmedSpacesAndTabs(stored.at(1));
    const auto [firstDefault, secondDefault] = listen_voice_provider::defaultVoices(provider);
    if (first.isEmpty())
        first = firstDefault;
    if (second.isEmpty())
        second = secondDefault;
    return {first, second};
}

QString ListenSettings::voice(int speaker, ListenVoiceProvider provider) const
{
    return voice(speaker, provider, style());
}

QString ListenSettings::voice(int speaker, ListenVoiceProvider provider, ListenStyle style) const
{
    const auto [first, second] = voicePair(provider);
    return style == ListenStyle::show && speaker == 1 ? second : first;
}

void ListenSettings::setVoice(const QString& voiceID, int speaker, ListenVoiceProvider provider)
{
    // Indexing the map adds an empty list for a provider that has none yet; padding it to two
    // slots lets the second voice be set before the first.
    QStringList& stored = voices[rawValue(provider)];
    while (stored.size() < 2)
        stored.append(QString());
    stored[speaker > 0 ? 1 : 0] = voiceID;
}

ListenSettings ListenSettings::load(const UserDefaults& defaults)
{
    const QByteArray stored = defaults.data(kDefaultsKey);
    // Checked before parsing, so an oversized value is never decoded.
    if (stored.isEmpty() || stored.size() > kMaxStoredBytes)
        return ListenSettings();
    try {
        return decodeJson<ListenSettings>(stored);
    } catch (const DecodingError&) {
        return ListenSettings();
    }
}

void ListenSettings::save(UserDefaults& defaults) const
{
    QByteArray json;
    try {
        json = encodeJson(*this);
    } catch (const EncodingError&) {
        // Leaving here keeps the item stored earlier as it is.
        return;
    }
    defaults.setData(kDefaultsKey, json);
}

void ListenSettings::encode(JsonObjectWriter& out) const
{
    out.write(u"styleRaw", styleRaw);
    out.write(u"providerRaw", providerRaw);
    out.write(u"voices", voices);
    out.write(u"showsStyleRaw", showsStyleRaw);
}

ListenSettings ListenSettings::decode(const JsonObjectReader& in)
{
    // Positional, in field order; both required raw texts are QString, so swapping them would
    // still compile.
    return ListenSettings{in.required<QString>(u"styleRaw"), in.required<QString>(u"providerRaw"),
                          in.required<QMap<QString, QStringList>>(u"voices"), in.optional<QString>(u"showsStyleRaw")};
}

} // namespace quillmar
