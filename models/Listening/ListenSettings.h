#pragma once
// The user's listening preferences: the style of the spoken brief, the speech provider, the
// voices chosen per provider (one per host) and the style for shows. Style and provider are
// kept as raw texts and read through tolerant accessors, so that a value another version wrote
// never makes the settings unreadable: an unknown provider reads as the device, an unknown
// style as the anchor (the style for shows as the show).
//
// Stored as one JSON value, a data item under "qm.listen.settings.v1". Loading never fails and
// never writes: nothing stored, a value larger than `kMaxStoredBytes` or one that does not
// decode (bad JSON, a required key missing, a value of the wrong type) gives the defaults whole.
// Only `save` of the whole record replaces the stored item.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Listening/ListenStyle.h"
#include "models/Listening/ListenVoiceProvider.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar {

class UserDefaults;

struct ListenSettings {
    static inline const QString kDefaultsKey = QStringLiteral("qm.listen.settings.v1");
    // The largest stored value read; the settings are a few hundred bytes.
    static constexpr qsizetype kMaxStoredBytes = 65536;

    QString styleRaw = QStringLiteral("anchor");
    QString providerRaw = QStringLiteral("device");
    // Per provider raw value, the first and the second host's voice id; an empty or missing
    // entry means the provider's default voice.
    QMap<QString, QStringList> voices;
    // Absent until set.
    std::optional<QString> showsStyleRaw;

    [[nodiscard]] static ListenSettings of(ListenStyle style, ListenVoiceProvider provider,
                                           QMap<QString, QStringList> voices, std::optional<ListenStyle> showsStyle);

    // Show exactly for "show", else anchor.
    [[nodiscard]] ListenStyle style() const;
    void setStyle(ListenStyle style) { styleRaw = rawValue(style); }
    // The provider of exactly that raw value, else the device.
    [[nodiscard]] ListenVoiceProvider provider() const;
    void setProvider(ListenVoiceProvider provider) { providerRaw = rawValue(provider); }
    // Anchor exactly for "anchor", else (absent included) show.
    [[nodiscard]] ListenStyle showsStyle() const;
    void setShowsStyle(ListenStyle style) { showsStyleRaw = rawValue(style); }
    // Present and exactly "anchor" or "show".
    [[nodiscard]] bool hasShowsStyle() const;

    // The stored first and second voice, each trimmed of spaces and tabs, an empty one replaced
    // by the provider's default.
    [[nodiscard]] std::pair<QString, QString> voicePair(ListenVoiceProvider provider) const;
    // The voice of a speaker of the script: in the show speaker 1 has the second voice; every
    // other speaker, and every speaker of the anchor, the first.
    [[nodiscard]] QString voice(int speaker, ListenVoiceProvider provider) const;
    [[nodiscard]] QString voice(int speaker, ListenVoiceProvider provider, ListenStyle style) const;
    // Stores the voice as given in the second slot for a speaker above 0, else in the first.
    void setVoice(const QString& voiceID, int speaker, ListenVoiceProvider provider);

    [[nodiscard]] static ListenSettings load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    void encode(JsonObjectWriter& out) const;
    static ListenSettings decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(ListenSettings, styleRaw, providerRaw, voices, showsStyleRaw)
};

} // namespace quillmar
