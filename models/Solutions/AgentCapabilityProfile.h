#pragma once
// The capability profile of one agent runtime: what the agent can do by itself and what the
// system supplies for it ("shimmed"), either from the built-in list or from probing an
// installed agent program. The solution resolver compares it with what a runtime pack asks
// of its agent.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct AgentCapabilityProfile {
    static constexpr QStringView kSourceBuiltIn = u"builtin";
    static constexpr QStringView kSourceProbed = u"probed";
    // What a profile shims when it says nothing.
    static constexpr QStringView kStructuredOutput = u"structured_output";

    // Runtime key ("claude-code", "codex", ...); the profile's identity.
    QString runtime;
    QString displayName;
    // Capability strings the runtime has by itself, in order.
    QStringList capabilities;
    // Capabilities the system supplies for this runtime; they count as present.
    QStringList shimmed{kStructuredOutput.toString()};
    // "builtin" or "probed".
    QString source = kSourceBuiltIn.toString();
    // The agent program's version that probing found.
    std::optional<QString> probedVersion;

    AgentCapabilityProfile() = default;
    AgentCapabilityProfile(QString runtime, QString displayName, QStringList capabilities, QStringList shimmed,
                           QString source, std::optional<QString> probedVersion);

    // A profile made from probing an installed agent: source "probed", with its version.
    [[nodiscard]] static AgentCapabilityProfile probed(QString runtime, QString displayName, QString version,
                                                       QStringList capabilities, QStringList shimmed);
    // For a runtime without a profile: no capabilities, shimmed "structured_output", source
    // "builtin"; the display name is the runtime key unless one is given.
    [[nodiscard]] static AgentCapabilityProfile fallback(QString runtime,
                                                         std::optional<QString> displayName = std::nullopt);

    // Writes all six keys, "probedVersion" only when present.
    void encode(JsonObjectWriter& out) const;
    // Needs "runtime"; every other member takes its default when missing.
    static AgentCapabilityProfile decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(AgentCapabilityProfile, runtime, displayName, capabilities, shimmed, source, probedVersion)
};

} // namespace quillmar
