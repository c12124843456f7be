#pragma once
// The Hermes Agent profiles of the solutions' bots: one folder per bot holding its persona
// (SOUL.md) and model choice (config.yaml). A natively started Hermes worker gets its folder
// below ~/.hermes/profiles; a boxed one gets a folder in the program's own profiles folder,
// which the sandboxed spawn opens and mounts. Every file is written through a `BoxFolder`:
// no link is followed on the way, files are created exclusively or replaced atomically, and a
// link found is left alone and logged. A persona the person wrote and a configuration without
// this program's header are never replaced. The persona is never logged. Main thread; no state.

#include "QuillmarCompanion/Runtime/Ports/IHermesHome.h"

namespace quillmar::runtime {

class HermesProfiles final : public IHermesHome {
public:
    QString soul(const QString& name, const QString& persona, const QMap<QString, QString>& environment) override;
    // None also when SOUL.md or config.yaml in the folder is a link: the worker then starts
    // without a profile rather than with one another file speaks for.
    std::optional<QString> prepareProfile(const QString& profileSource, const QString& home, const QString& soul,
                                          const std::optional<QString>& modelURL,
                                          const std::optional<QString>& model) override;
    [[nodiscard]] std::optional<QString> profileName(const QString& name) const override;
    [[nodiscard]] std::optional<QString> containerProfilePath(const QString& name) const override;
    bool writeSoul(const QString& persona, const BoxFolder& profile) override;
    [[nodiscard]] std::optional<HermesModelChoice> defaultModel(const QMap<QString, QString>& environment) const override;
    bool writeConfig(const QString& provider, const QString& model, HermesConfigForce force,
                     const BoxFolder& profile) override;
};

} // namespace quillmar::runtime
