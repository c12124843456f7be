#pragma once
// What a Hermes worker's start needs of the assistant bots: the persona text of a solution's
// bot and the Hermes profile folder prepared for it, and for a boxed worker the profile
// folder's name, its place in the box and the persona and model files written into it. Main
// thread.
//
// A boxed worker's profile folder is mounted read-write into its box, so the box may leave a
// link where the next start writes: those writes are given the folder as a `BoxFolder` and go
// through it, never by a path. An owner without Hermes profiles answers the defaults below (no
// profile name, so no folder and no mount; nothing written).

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class BoxFolder;

// The model a profile's configuration names by default: its provider and model.
struct HermesModelChoice {
    QString provider;
    QString model;
    friend bool operator==(const HermesModelChoice&, const HermesModelChoice&) = default;
};

// Whether a profile's configuration replaces one the user wrote: `forced` for a model pin.
enum class HermesConfigForce { no, forced };

class IHermesHome {
public:
    virtual ~IHermesHome() = default;
    // The soul text: `environment`'s "QUILLMAR_HERMES_SOUL" trimmed when not empty, else one
    // built from the name and the persona.
    [[nodiscard]] virtual QString soul(const QString& name, const QString& persona,
                                       const QMap<QString, QString>& environment) = 0;
    // ~/.hermes/profiles/<profile name> under `home`, with its SOUL.md (only when absent) and
    // config.yaml (only with a model URL) written; none when it could not be prepared.
    [[nodiscard]] virtual std::optional<QString> prepareProfile(const QString& profileSource, const QString& home,
                                                                const QString& soul,
                                                                const std::optional<QString>& modelURL,
                                                                const std::optional<QString>& model) = 0;

    // The name with letters, digits, ".", "_" and "-" kept and other runs turned into "-",
    // leading dots removed; none when nothing is left.
    [[nodiscard]] virtual std::optional<QString> profileName(const QString& name) const
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // "/root/.hermes/profiles/" + the profile name; none when there is no profile name.
    [[nodiscard]] virtual std::optional<QString> containerProfilePath(const QString& name) const
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // Writes the trimmed, non-empty persona as SOUL.md in the folder unless an existing SOUL.md
    // no longer starts with the stock Hermes persona; whether it wrote.
    virtual bool writeSoul(const QString& persona, const BoxFolder& profile)
    {
        Q_UNUSED(persona);
        Q_UNUSED(profile);
        return false;
    }
    // The provider and model of the first non-empty provider key of the environment; none when
    // no key is set.
    [[nodiscard]] virtual std::optional<HermesModelChoice> defaultModel(const QMap<QString, QString>& environment) const
    {
        Q_UNUSED(environment);
        return std::nullopt;
    }
    // Writes config.yaml in the folder with this program's header, unless not forced and an
    // existing file lacks that header (the user's own); whether it wrote.
    virtual bool writeConfig(const QString& provider, const QString& model, HermesConfigForce force,
                             const BoxFolder& profile)
    {
        Q_UNUSED(provider);
        Q_UNUSED(model);
        Q_UNUSED(force);
        Q_UNUSED(profile);
        return false;
    }
};

} // namespace quillmar::runtime
