#pragma once
// The user's tool connectors: remote MCP servers signed in to once on this computer with
// OAuth. `MCPConnectorDefinition` is what the user typed (no secret in it), kept as a JSON list
// in the user-defaults store; `MCPConnection` is what a sign-in gave, kept only in the keyring
// (it holds the access token, the refresh token and the client secret: it is never logged,
// shown or written anywhere else).
//
// JSON: member names equal the field names. A definition needs all five members; a
// connection needs every member but "clientSecret", "refreshToken" and "expiresAt", and its
// date is ISO-8601 text (the coder's `DateForm::iso8601Seconds`).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct MCPConnectorDefinition {
    // Derived from the name when the connector is added; part of its keyring accounts and of
    // its token variable.
    QString id;
    QString name;
    // The server's address as typed (trimmed): the resource the sign-in is for.
    QString url;
    QString clientID;
    QStringList scopes;

    void encode(JsonObjectWriter& out) const;
    static MCPConnectorDefinition decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MCPConnectorDefinition, id, name, url, clientID, scopes)
};

struct MCPConnection {
    QString connectorID;
    QString resourceURL;
    QString clientID;
    std::optional<QString> clientSecret;
    QString authorizationEndpoint;
    QString tokenEndpoint;
    QString resource;
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<Date> expiresAt;

    // The stored form: JSON with ISO-8601 dates.
    [[nodiscard]] QByteArray storedForm() const;
    // The connection a stored item holds; none when it is not JSON or does not decode.
    [[nodiscard]] static std::optional<MCPConnection> fromStoredForm(QByteArrayView data);

    void encode(JsonObjectWriter& out) const;
    static MCPConnection decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MCPConnection, connectorID, resourceURL, clientID, clientSecret, authorizationEndpoint,
                           tokenEndpoint, resource, accessToken, refreshToken, expiresAt)
};

} // namespace quillmar
