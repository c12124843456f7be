/*
 * Applies the registry's rules to a definition, works out the address of a remote server and
 * converts definitions to and from JSON. The address starts as the definition's own and is moved
 * to the user's instance when a credential holds a usable origin; otherwise it stays as it was.
 */
#include "models/Catalog/MCPServer.h"

#include "models/Catalog/MCPRegistry.h"
#include "models/Coding/Text.h"

#include <QUrl>

namespace quillmar {

bool MCPServer::isGated() const
{
    // The two sources are joined with "or", so a definition can tighten the rule but not lift it:
    // id "peekaboo" with gated false is still gated.
    return gated || MCPRegistry::isGated(id);
}

bool MCPServer::isHostOnly() const
{
    return hostOnly || MCPRegistry::isHostOnly(id);
}

std::optional<QString> MCPServer::resolvedURL(const StringMap& credentials) const
{
    // Also guards the dereference of url below.
    if (!isRemote())
        return std::nullopt;
    if (originEnvVar && !originEnvVar->isEmpty()) {
        const auto origin = credentials.constFind(*originEnvVar);
        if (origin != credentials.constEnd()) {
            // An unusable origin is not an error: control falls through to the definition's own
            // address.
            if (auto moved = retargetedURL(*url, *origin))
                return moved;
        }
    }
    return url;
}

std::optional<QString> MCPServer::retargetedURL(const QString& address, const QString& origin)
{
    QString originText = text::trimmed(origin);
    if (originText.isEmpty())
        return std::nullopt;
    // Without the prefix, "myhost:8443" would be parsed with "myhost" as its scheme.
    if (!originText.contains(u"://"))
        originText.prepend(u"https://");

    QUrl components(address, QUrl::StrictMode);
    if (!components.isValid())
        return std::nullopt;
    const QUrl originComponents(originText, QUrl::StrictMode);
    if (!originComponents.isValid() || originComponents.host().isEmpty())
        return std::nullopt;
    const QString scheme = originComponents.scheme().isEmpty() ? QStringLiteral("https") : originComponents.scheme().toLower();
    // Plain http passes here for any host; resolve() applies the stricter address rule to the
    // result.
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;

    components.setScheme(scheme);
    components.setHost(originComponents.host());
    // An origin without a port gives -1, which clears the address's port instead of keeping it.
    // Path and query still come from the address, and those of the origin are ignored.
    components.setPort(originComponents.port());
    // A user name or password written for the old host must not travel to the new one.
    components.setUserInfo(QString());
    if (!components.isValid())
        return std::nullopt;
    return components.toString(QUrl::FullyEncoded);
}

void MCPServer::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"blurb", blurb);
    out.write(u"symbol", symbol);
    out.write(u"command", command);
    out.write(u"args", args);
    out.write(u"env", env);
    out.write(u"requires", requiredCredentials);
    out.write(u"appendWorkdir", appendWorkdir);
    out.write(u"appendEnvArg", appendEnvArg);
    out.write(u"url", url);
    out.write(u"transport", transport);
    out.write(u"headers", headers);
    out.write(u"originEnvVar", originEnvVar);
    out.write(u"gated", gated);
    out.write(u"hostOnly", hostOnly);
}

MCPServer MCPServer::decode(const JsonObjectReader& in)
{
    MCPServer server;
    server.id = in.required<QString>(u"id");
    server.name = in.required<QString>(u"name");
    server.blurb = in.defaulted<QString>(u"blurb", {});
    server.symbol = in.defaulted<QString>(u"symbol", kDefaultSymbol.toString());
    // A remote definition gets this default too; resolve() does not use the command when the
    // server is remote.
    server.command = in.defaulted<QString>(u"command", kDefaultCommand.toString());
    server.args = in.defaulted<QStringList>(u"args", {});
    server.env = in.defaulted<StringMap>(u"env", {});
    server.requiredCredentials = in.defaulted<QStringList>(u"requires", {});
    server.appendWorkdir = in.defaulted<bool>(u"appendWorkdir", false);
    server.appendEnvArg = in.optional<QString>(u"appendEnvArg");
    server.url = in.optional<QString>(u"url");
    // Left unset here; resolve() fills in "http".
    server.transport = in.optional<QString>(u"transport");
    server.headers = in.defaulted<StringMap>(u"headers", {});
    server.originEnvVar = in.optional<QString>(u"originEnvVar");
    server.gated = in.defaulted<bool>(u"gated", false);
    server.hostOnly = in.defaulted<bool>(u"hostOnly", false);
    return server;
}


} // namespace quillmar
