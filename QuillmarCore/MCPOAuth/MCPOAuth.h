#pragma once
// The protocol side of an OAuth 2.0 sign-in to a remote MCP server, as stateless operations
// over the HTTP client: finding the authorization server through the server's
// protected-resource metadata (RFC 9728) and the authorization server's metadata (RFC 8414),
// a PKCE pair (RFC 7636, S256), the authorization URL, and the code and refresh grants. Each
// request has a 60 s time-out.
//
// Client secrets, codes and refresh tokens go only to endpoints over https or on this
// computer: metadata naming an endpoint anywhere else fails discovery. Nothing here logs or
// keeps a secret or a token.
//
// Every operation may run on any thread that runs an event loop; none keeps state.

#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <optional>
#include <utility>

namespace quillmar {
struct MCPConnection;
}

namespace quillmar::MCPOAuth {

struct Endpoints {
    QUrl authorization;
    QUrl token;
    // The resource indicator sent with every request (RFC 8707 "resource").
    QString resource;

    friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

struct Token {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<Date> expiresAt;

    // True when the token has an expiry at most `within` seconds after `now` (passed ones
    // included); false without an expiry.
    [[nodiscard]] bool isExpiring(Date now, double within) const;

    friend bool operator==(const Token&, const Token&) = default;
};

struct PKCE {
    QString verifier;
    QString challenge;

    // A fresh pair from 32 secure random bytes; a failing random source throws its
    // `CryptoError` rather than giving a guessable verifier.
    [[nodiscard]] static PKCE generate();
    // The pair of a given verifier: its challenge is the base64url SHA-256 of its UTF-8 bytes.
    explicit PKCE(QString verifier);
};

enum class FailureCase {
    discoveryFailed,
    tokenRequestFailed,
    noAuthorizationServer,
};

// Its message is the sentence the user reads.
class Failure : public ErrorWithCode<FailureCase> {
public:
    [[nodiscard]] static Failure discoveryFailed(const QString& detail);
    [[nodiscard]] static Failure tokenRequestFailed(const QString& detail);
    [[nodiscard]] static Failure noAuthorizationServer();

    [[nodiscard]] const QString& errorDescription() const { return message(); }
    [[nodiscard]] const QString& detail() const { return m_detail; }

    friend bool operator==(const Failure& a, const Failure& b)
    {
        return a.code() == b.code() && a.message() == b.message();
    }

private:
    Failure(FailureCase code, QString message, QString detail);
    QString m_detail;
};

inline const QString kNoEndpoints = QStringLiteral("It didn't publish an authorization or token endpoint.");
inline const QString kUnreachable = QStringLiteral("The server couldn't be reached.");
inline const QString kNoIssuer = QStringLiteral("Its account server's settings don't say whose they are.");
inline const QString kNoRegistration =
    QStringLiteral("It doesn't register clients itself, so the connector needs a client ID.");

// What discovery learns of the MCP server at `resource`: its endpoints, and where the
// authorization server registers clients (RFC 7591) when it says.
struct Discovery {
    Endpoints endpoints;
    std::optional<QUrl> registration;
};

// As MCP's authorization (2025-11-25) has a client find them: the protected-resource
// metadata (RFC 9728) named by the `resource_metadata` of the 401 the server answers an
// unauthenticated request with, or without one at the path-inserted well-known address, then at
// the root one; then the first authorization server's metadata at, in order, RFC 8414's
// path-inserted address, OpenID Connect discovery's path-inserted one and its appended one (an
// issuer without a path: RFC 8414's, then OpenID Connect's). Throws `Failure` only.
//
// Each document must be for whom it was asked: a `resource_metadata` pointer to another origin
// than the server's, a protected-resource document whose "resource" is not the server's URL
// (at the root, or the root's), and authorization-server metadata without an "issuer" or
// whose "issuer" is not the authorization server it was fetched for are refused, each with
// a sentence saying so, so that no server can have the user sign in for another service.
[[nodiscard]] QCoro::Task<Discovery> discoverServer(QUrl resource);
// Its endpoints only.
[[nodiscard]] QCoro::Task<Endpoints> discover(QUrl resource);

// A client registered for this program (RFC 7591).
struct RegisteredClient {
    QString clientID;
    std::optional<QString> clientSecret;
};
// Registers a client with `redirectURI` at the authorization server's registration endpoint
// (https or on this computer): a public client of the code and refresh grants. Throws
// `Failure` (discoveryFailed, "Its client registration didn't complete: " and the server's
// error or status).
[[nodiscard]] QCoro::Task<RegisteredClient> registerClient(QUrl registrationEndpoint, QUrl redirectURI);

// The address to open in the browser; none when the authorization endpoint cannot be taken
// apart or put back together.
[[nodiscard]] std::optional<QUrl> authorizationURL(const Endpoints& endpoints, const QString& clientID,
                                                   const QUrl& redirectURI, const QStringList& scopes,
                                                   const PKCE& pkce, const QString& state);

// The code grant; the secret is sent only when present and not empty. Throws `Failure`.
[[nodiscard]] QCoro::Task<Token> exchange(QString code, Endpoints endpoints, QString clientID,
                                          std::optional<QString> clientSecret, QUrl redirectURI, QString verifier,
                                          Date now);
// The refresh grant; an answer without a refresh token keeps the one sent. Throws `Failure`.
[[nodiscard]] QCoro::Task<Token> refresh(QString refreshToken, Endpoints endpoints, QString clientID,
                                         std::optional<QString> clientSecret, Date now);

// The inner steps.
// Whether two URLs name the same resource or issuer: equal once scheme and host are compared
// without case, a scheme's default port stands for itself and an empty path reads as "/".
[[nodiscard]] bool sameIdentifier(const QUrl& a, const QUrl& b);
// RFC 8414 path insertion: "/.well-known/<suffix>" before the path, query and fragment
// dropped; `url` unchanged when it cannot be taken apart.
[[nodiscard]] QUrl wellKnownURL(const QUrl& url, const QString& suffix);
// OpenID Connect discovery's own form: "/.well-known/<suffix>" after the path.
[[nodiscard]] QUrl appendedWellKnownURL(const QUrl& url, const QString& suffix);
// The `resource_metadata` of a Bearer challenge (RFC 9728 section 5.1); none without one.
[[nodiscard]] std::optional<QString> resourceMetadataOf(QByteArrayView wwwAuthenticate);
[[nodiscard]] QCoro::Task<QJsonObject> fetchMetadata(QUrl url);
[[nodiscard]] QCoro::Task<Token> tokenRequest(QUrl url, QList<std::pair<QString, QString>> form, Date now);
[[nodiscard]] QByteArray formPair(const QString& key, const QString& value);
// Whether credentials may go to this endpoint: https, or http on this computer.
[[nodiscard]] bool isTrustedEndpoint(const QUrl& url);

// A stored connection's endpoints; none when either address is not a usable URL.
[[nodiscard]] std::optional<Endpoints> endpoints(const MCPConnection& connection);

} // namespace quillmar::MCPOAuth
