/*
 * Forwards the owner's handlers to the callback store and assembles the manifest shared by coding
 * agents. Handlers go through `m_callbacks` and so get its locking, while the manifest function
 * stands outside the class and touches no adapter state.
 */
#include "adapters/Framework/AgentAdapterBase.h"

namespace quillmar::adapters {

void AgentAdapterBase::setOnApprovalRequest(ApprovalRequestHandler handler)
{
    m_callbacks.setOnApprovalRequest(std::move(handler));
}

void AgentAdapterBase::setOnChatMessage(ChatMessageHandler handler)
{
    m_callbacks.setOnChatMessage(std::move(handler));
}

RuntimeManifest codingManifest(QString id, QString name, AgentProvider provider, std::optional<QString> vendor,
                               QUrl homepage, std::optional<QString> runtimeVersion,
                               QSet<RuntimeCapability> capabilities, QList<RuntimeProtocolDescriptor> protocols)
{
    RuntimeManifest manifest;
    manifest.id = std::move(id);
    manifest.name = std::move(name);
    manifest.provider = provider;
    manifest.vendor = std::move(vendor);
    manifest.category = QStringLiteral("coding");
    // An empty or malformed QUrl is invalid, so the manifest's homepage then keeps its default
    // instead of receiving an unusable address.
    if (homepage.isValid())
        manifest.homepage = std::move(homepage);
    manifest.runtimeVersion = std::move(runtimeVersion);
    manifest.sdkVersion = RuntimeManifest::currentSDKVersion;
    manifest.capabilities = std::move(capabilities);
    manifest.supportedProtocols = std::move(protocols);
    return manifest;
}

} // namespace quillmar::adapters
