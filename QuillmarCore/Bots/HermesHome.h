#pragma once
// The texts of a bot's Hermes Agent profile: the profile's name and its place in a worker
// box, the persona written as SOUL.md, the model chosen from the provider keys present, and
// the two forms of config.yaml. Hermes Agent reads SOUL.md and config.yaml from one profile
// folder per bot, so each bot speaks with its own persona and model. The file work is the
// runtime's; everything here is pure. Any thread.
//
// Every value in config.yaml is written as a double-quoted YAML scalar, so no model id or
// address can end its line early or add a key of its own; a value holding a line break has
// no such form and keeps the file from being written.

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::bots::HermesHome {

// The home folder inside a worker box.
inline constexpr QStringView kContainerHome = u"/root";
// The profiles' folder below a home.
inline constexpr QStringView kProfilesFolder = u".hermes/profiles";
// How the SOUL.md that Hermes Agent writes for itself begins.
inline constexpr QStringView kStockSoulPrefix = u"You are Hermes Agent, built by Nous Research";
// The first line of every config.yaml this program writes in the provider form.
inline constexpr QStringView kConfigHeader =
    u"# written by Quillmar \u2014 a model pin or default; edit in the app, not here";
// The environment variable whose value replaces the composed persona.
inline constexpr QStringView kSoulEnvironmentKey = u"QUILLMAR_HERMES_SOUL";
inline constexpr QStringView kSoulFile = u"SOUL.md";
inline constexpr QStringView kConfigFile = u"config.yaml";

// One row of the default models: when `variable` holds a key, `provider` with `model` (empty:
// the provider's own default).
struct DefaultModelRow {
    QString variable;
    QString provider;
    QString model;
};
[[nodiscard]] const QList<DefaultModelRow>& defaultModels();

struct ModelChoice {
    QString provider;
    QString model;
    friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

// A config.yaml text; none with the key whose value holds a line break when that kept it
// from being written, or with no key when there is nothing to write.
struct ConfigText {
    std::optional<QString> text;
    QString refusedKey;
};

// The trimmed key with ASCII letters, digits, ".", "_" and "-" kept, each run of anything
// else turned into one "-", and leading dots removed; none when nothing is left.
[[nodiscard]] std::optional<QString> profileName(const QString& bot);
// "/root/.hermes/profiles/" and the profile name; none without a profile name.
[[nodiscard]] std::optional<QString> containerProfilePath(const QString& bot);
// Whether the trimmed text begins as Hermes Agent's own persona does.
[[nodiscard]] bool isStockSoul(const QString& text);
// The provider and model of the first row whose variable is present and not empty.
[[nodiscard]] std::optional<ModelChoice> defaultModel(const QMap<QString, QString>& environment);
// The header, then "model:" with the provider and, for a non-blank model, the trimmed model
// as its default.
[[nodiscard]] ConfigText configText(const QString& provider, const QString& model);
// "model:" with the custom provider, the trimmed base URL and, for a non-blank model, the
// trimmed model; no text for a blank base URL.
[[nodiscard]] ConfigText customConfigText(const std::optional<QString>& baseURL, const std::optional<QString>& model);
// The environment's "QUILLMAR_HERMES_SOUL" trimmed when it is not blank, else the bot's
// rendered persona (none for a blank name or purpose).
[[nodiscard]] std::optional<QString> soulText(const QString& name, const QString& purpose,
                                              const QMap<QString, QString>& environment);

} // namespace quillmar::bots::HermesHome
