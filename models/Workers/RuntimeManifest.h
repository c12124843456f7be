#pragma once
// The descriptor of an agent runtime, as its adapter gives it: who it is and who makes it,
// its versions, the capabilities it offers and the protocols it speaks.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/RuntimeCapability.h"
#include "models/Workers/RuntimeProtocolDescriptor.h"

#include <QSet>
#include <QUrl>

namespace quillmar {

struct RuntimeManifest {
    // The manifest version every adapter of this application writes.
    static constexpr qint64 currentSDKVersion = 3;

    // A reverse-domain name chosen by the adapter.
    QString id;
    QString name;
    AgentProvider provider = AgentProvider::claudeCode;
    std::optional<QString> vendor;
    // A free word; the coding agents use "coding".
    std::optional<QString> category;
    std::optional<QUrl> homepage;
    std::optional<QUrl> documentation;
    std::optional<QString> icon;
    std::optional<QString> runtimeVersion;
    qint64 sdkVersion = currentSDKVersion;
    std::optional<QString> minimumQuillmarVersion;
    QSet<RuntimeCapability> capabilities;
    std::optional<QMap<QString, QList<QString>>> features;
    QList<RuntimeProtocolDescriptor> supportedProtocols;
    std::optional<QList<QString>> permissions;
    std::optional<bool> requiresApproval;
    std::optional<QString> minimumPolicy;

    void encode(JsonObjectWriter& out) const;
    static RuntimeManifest decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimeManifest, id, name, provider, vendor, category, homepage, documentation, icon,
                           runtimeVersion, sdkVersion, minimumQuillmarVersion, capabilities, features,
                           supportedProtocols, permissions, requiresApproval, minimumPolicy)
};

} // namespace quillmar
