/*
 * Writes a runtime manifest as a JSON object and reads it back. Both directions go through the
 * record member by member under the same keys, so a member added to one has to be added to the
 * other. The two URL members pass through helpers that turn them into text and parse them again.
 */
#include "models/Workers/RuntimeManifest.h"

namespace quillmar {

namespace {

// URLs code as their text. A text that is no URL fails the manifest, as any other
// malformed member does.
std::optional<QUrl> manifestReadUrl(const JsonObjectReader& in, QStringView key)
{
    const auto text = in.optional<QString>(key);
    if (!text)
        return std::nullopt;
    // Strict mode makes Qt report malformed text as invalid, where its tolerant mode would try to
    // repair it.
    const QUrl url(*text, QUrl::StrictMode);
    if (text->isEmpty() || !url.isValid())
        in.failCorrupted(key, u"Invalid URL string: " + *text);
    return url;
}

std::optional<QString> manifestUrlText(const std::optional<QUrl>& url)
{
    // Full encoding percent-encodes spaces and non-ASCII characters, so the written text can pass
    // the strict parse when it is read back.
    return url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt;
}

} // namespace

void RuntimeManifest::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"provider", provider);
    out.write(u"vendor", vendor);
    out.write(u"category", category);
    out.write(u"homepage", manifestUrlText(homepage));
    out.write(u"documentation", manifestUrlText(documentation));
    out.write(u"icon", icon);
    out.write(u"runtimeVersion", runtimeVersion);
    out.write(u"sdkVersion", sdkVersion);
    out.write(u"minimumQuillmarVersion", minimumQuillmarVersion);
    out.write(u"capabilities", capabilities);
    out.write(u"features", features);
    out.write(u"supportedProtocols", supportedProtocols);
    out.write(u"permissions", permissions);
    out.write(u"requiresApproval", requiresApproval);
    out.write(u"minimumPolicy", minimumPolicy);
}

RuntimeManifest RuntimeManifest::decode(const JsonObjectReader& in)
{
    RuntimeManifest m;
    m.id = in.required<QString>(u"id");
    m.name = in.required<QString>(u"name");
    m.provider = in.required<AgentProvider>(u"provider");
    m.vendor = in.optional<QString>(u"vendor");
    m.category = in.optional<QString>(u"category");
    m.homepage = manifestReadUrl(in, u"homepage");
    m.documentation = manifestReadUrl(in, u"documentation");
    m.icon = in.optional<QString>(u"icon");
    m.runtimeVersion = in.optional<QString>(u"runtimeVersion");
    // The number read replaces the default currentSDKVersion and is not compared with it here, so
    // the record keeps the version the manifest itself states.
    m.sdkVersion = in.required<qint64>(u"sdkVersion");
    m.minimumQuillmarVersion = in.optional<QString>(u"minimumQuillmarVersion");
    m.capabilities = in.required<QSet<RuntimeCapability>>(u"capabilities");
    m.features = in.optional<QMap<QString, QList<QString>>>(u"features");
    m.supportedProtocols = in.required<QList<RuntimeProtocolDescriptor>>(u"supportedProtocols");
    m.permissions = in.optional<QList<QString>>(u"permissions");
    m.requiresApproval = in.optional<bool>(u"requiresApproval");
    m.minimumPolicy = in.optional<QString>(u"minimumPolicy");
    return m;
}

} // namespace quillmar
