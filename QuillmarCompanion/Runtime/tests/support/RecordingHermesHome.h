#pragma once
// The Hermes homes as the test sets them: the host's soul and profile folder, and a boxed
// worker's profile name, persona and model files written through the box folder; every call
// that writes or prepares written into the log.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IHermesHome.h"

namespace quillmar::runtime::tests {

// Written as "soul <name> | <persona>", "prepareProfile <source> | <soul> | <model URL or ->",
// "writeSoul <persona>" and "writeConfig <provider> <model> forced|default".
class RecordingHermesHome final : public IHermesHome {
public:
    // A log of its own without one; the profiles under `profiles`.
    explicit RecordingHermesHome(CallLog log = nullptr, QString profiles = {});
    ~RecordingHermesHome() override;

    // "You are <name>."
    QString soul(const QString& name, const QString& persona, const QMap<QString, QString>& environment) override;
    // "<profiles>/<source>".
    std::optional<QString> prepareProfile(const QString& source, const QString& home, const QString& soul,
                                          const std::optional<QString>& modelURL,
                                          const std::optional<QString>& model) override;
    // The name trimmed (the tests' ids are plain); none when blank.
    std::optional<QString> profileName(const QString& name) const override;
    std::optional<QString> containerProfilePath(const QString& name) const override;
    // SOUL.md holding the persona.
    bool writeSoul(const QString& persona, const BoxFolder& profile) override;
    // OpenRouter's default model with an OPENROUTER_API_KEY, else none.
    std::optional<HermesModelChoice> defaultModel(const QMap<QString, QString>& environment) const override;
    // config.yaml naming the model.
    bool writeConfig(const QString& provider, const QString& model, HermesConfigForce force,
                     const BoxFolder& profile) override;

    CallLog log;
    QString profiles;
};

} // namespace quillmar::runtime::tests
