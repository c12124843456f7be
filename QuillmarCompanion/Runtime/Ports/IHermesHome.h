#pragma once
// What a Hermes worker's start needs of the assistant bots: the persona text of a solution's
// bot and the Hermes profile folder prepared for it. Main thread.

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::runtime {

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
};

} // namespace quillmar::runtime
