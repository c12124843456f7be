/*
 * Creates capability profiles and converts them to and from JSON. Both factories go through the
 * full constructor and differ in source and version, while decoding starts from a default profile
 * and fills it member by member.
 */
#include "models/Solutions/AgentCapabilityProfile.h"

namespace quillmar {

AgentCapabilityProfile::AgentCapabilityProfile(QString runtime, QString displayName, QStringList capabilities,
                                               QStringList shimmed, QString source,
                                               std::optional<QString> probedVersion)
    : runtime(std::move(runtime)), displayName(std::move(displayName)), capabilities(std::move(capabilities)),
      shimmed(std::move(shimmed)), source(std::move(source)), probedVersion(std::move(probedVersion))
{
}

AgentCapabilityProfile AgentCapabilityProfile::probed(QString runtime, QString displayName, QString version,
                                                      QStringList capabilities, QStringList shimmed)
{
    return AgentCapabilityProfile(std::move(runtime), std::move(displayName), std::move(capabilities),
                                  std::move(shimmed), kSourceProbed.toString(), std::move(version));
}

AgentCapabilityProfile AgentCapabilityProfile::fallback(QString runtime, std::optional<QString> displayName)
{
    // The name has to be settled before the next statement moves runtime away. With runtime "foo"
    // and no display name, both members become "foo".
    QString name = displayName ? std::move(*displayName) : runtime;
    return AgentCapabilityProfile(std::move(runtime), std::move(name), {}, {kStructuredOutput.toString()},
                                  kSourceBuiltIn.toString(), std::nullopt);
}

void AgentCapabilityProfile::encode(JsonObjectWriter& out) const
{
    out.write(u"runtime", runtime);
    out.write(u"displayName", displayName);
    out.write(u"capabilities", capabilities);
    out.write(u"shimmed", shimmed);
    out.write(u"source", source);
    out.write(u"probedVersion", probedVersion);
}

// A missing runtime fails the decoding. The source text is taken as it is and not compared with
// the two known constants.
AgentCapabilityProfile AgentCapabilityProfile::decode(const JsonObjectReader& in)
{
    AgentCapabilityProfile profile;
    profile.runtime = in.required<QString>(u"runtime");
    // Falls back to the runtime key, so runtime must be read first.
    profile.displayName = in.defaulted<QString>(u"displayName", profile.runtime);
    profile.capabilities = in.defaulted<QStringList>(u"capabilities", {});
    // Only a missing list gets the default; a list that is present but empty means that nothing is
    // shimmed.
    profile.shimmed = in.defaulted<QStringList>(u"shimmed", {kStructuredOutput.toString()});
    profile.source = in.defaulted<QString>(u"source", kSourceBuiltIn.toString());
    profile.probedVersion = in.optional<QString>(u"probedVersion");
    return profile;
}

} // namespace quillmar
