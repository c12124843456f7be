/*
 * Converts connector definitions and signed-in connections to and from JSON, and wraps the
 * connection's coding into the byte form that is stored. storedForm() and fromStoredForm() go
 * through encode() and decode() with one shared date form, so what one writes the other can read.
 */
#include "models/Catalog/MCPConnector.h"

namespace quillmar {

void MCPConnectorDefinition::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"url", url);
    out.write(u"clientID", clientID);
    out.write(u"scopes", scopes);
}

MCPConnectorDefinition MCPConnectorDefinition::decode(const JsonObjectReader& in)
{
    MCPConnectorDefinition definition;
    // Every member is required, so a definition has to carry scopes even when the list is empty.
    definition.id = in.required<QString>(u"id");
    definition.name = in.required<QString>(u"name");
    definition.url = in.required<QString>(u"url");
    definition.clientID = in.required<QString>(u"clientID");
    definition.scopes = in.required<QStringList>(u"scopes");
    return definition;
}

QByteArray MCPConnection::storedForm() const
{
    // The date form must equal the one in fromStoredForm(), or connections with an expiry date
    // would not read back.
    return encodeJson(*this, DateForm::iso8601Seconds);
}

std::optional<MCPConnection> MCPConnection::fromStoredForm(QByteArrayView data)
{
    // Damaged or incomplete data gives none, as if no connection were stored. Exceptions of types
    // unrelated to DecodingError still reach the caller.
    try {
        return decodeJson<MCPConnection>(data, DateForm::iso8601Seconds);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void MCPConnection::encode(JsonObjectWriter& out) const
{
    out.write(u"connectorID", connectorID);
    out.write(u"resourceURL", resourceURL);
    out.write(u"clientID", clientID);
    out.write(u"clientSecret", clientSecret);
    out.write(u"authorizationEndpoint", authorizationEndpoint);
    out.write(u"tokenEndpoint", tokenEndpoint);
    out.write(u"resource", resource);
    out.write(u"accessToken", accessToken);
    out.write(u"refreshToken", refreshToken);
    // The text form of the date is chosen by the caller of the coder, not here.
    out.write(u"expiresAt", expiresAt);
}

MCPConnection MCPConnection::decode(const JsonObjectReader& in)
{
    MCPConnection connection;
    connection.connectorID = in.required<QString>(u"connectorID");
    connection.resourceURL = in.required<QString>(u"resourceURL");
    connection.clientID = in.required<QString>(u"clientID");
    connection.clientSecret = in.optional<QString>(u"clientSecret");
    connection.authorizationEndpoint = in.required<QString>(u"authorizationEndpoint");
    connection.tokenEndpoint = in.required<QString>(u"tokenEndpoint");
    connection.resource = in.required<QString>(u"resource");
    connection.accessToken = in.required<QString>(u"accessToken");
    connection.refreshToken = in.optional<QString>(u"refreshToken");
    // A missing expiry stays none, which is distinct from a date already past.
    connection.expiresAt = in.optional<Date>(u"expiresAt");
    return connection;
}

} // namespace quillmar
