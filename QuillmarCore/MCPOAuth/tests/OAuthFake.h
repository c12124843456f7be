#pragma once
// Both peers of an MCP OAuth sign-in on one loopback server: the MCP server at /mcp, which
// answers every request 401 (naming /meta/prm in its WWW-Authenticate when the documents are
// only there), its protected-resource document (RFC 9728) at
// /.well-known/oauth-protected-resource/mcp (or only at the root, or only at /meta/prm), the
// authorization server's metadata for the issuer /as (RFC 8414 at
// /.well-known/oauth-authorization-server/as, or OpenID Connect discovery only, inserted or
// appended), a registration endpoint (RFC 7591) when asked for,
// an authorization endpoint that redirects (302) to the redirect URI with a one-time code and
// the state, or with error=access_denied, and a token endpoint that checks the S256 challenge,
// the code, the client secret and the resource, and answers refresh grants.
//
// Thread: the test's main thread.

#include "QuillmarCore/Http/HttpServer.h"
#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"

#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::testing {

class OAuthFake {
public:
    OAuthFake();

    // "http://127.0.0.1:<port>" + path.
    [[nodiscard]] QString url(const QString& path) const;
    [[nodiscard]] QUrl resourceURL() const { return QUrl(url(QStringLiteral("/mcp"))); }

    enum class ResourceMetadataAt { pathInserted, root, pointer };
    enum class ServerMetadataAt { rfc8414, openIDInserted, openIDAppended };
    ResourceMetadataAt resourceMetadataAt = ResourceMetadataAt::pathInserted;
    ServerMetadataAt serverMetadataAt = ServerMetadataAt::rfc8414;
    // The metadata names /register, which registers the next client ID the token endpoint
    // insists on ("registered-<n>").
    bool offersRegistration = false;
    int registrations = 0;
    QJsonObject lastRegistration;
    // Requests to the MCP server itself.
    int resourceRequests = 0;
    // The path of every request, in order.
    QList<QByteArray> paths;

    // The address the 401's WWW-Authenticate names when the documents are only at /meta/prm
    // (none: /meta/prm of this server).
    std::optional<QString> pointer;
    // In place of the generated documents and answers.
    std::optional<QJsonObject> protectedResource;
    std::optional<QJsonObject> authorizationServer;
    std::optional<http::HttpReply> tokenReply;
    // What the token endpoint insists on.
    QString clientID = QStringLiteral("client-1");
    std::optional<QString> clientSecret;
    // The authorization endpoint refuses the user's consent.
    bool deny = false;
    // Seconds of each token's life; none: no "expires_in".
    std::optional<double> lifetime = 3600;
    // Refresh answers carry a new refresh token.
    bool rotateRefreshToken = true;

    int refreshGrants = 0;
    int codeGrants = 0;
    QString lastAccessToken;
    QString lastRefreshToken;
    // The form of the last token request.
    QMap<QString, QString> lastForm;
    // The query of the last authorization request.
    QMap<QString, QString> lastAuthorization;

private:
    void answerToken(const http::HttpRequest& request, const http::HttpResponder& responder);
    void answerAuthorize(const http::HttpRequest& request, const http::HttpResponder& responder);

    std::unique_ptr<http::HttpServer> m_server;
    quint16 m_port = 0;
    QString m_challenge;
    QString m_code;
    int m_issued = 0;
};

// The browser: `curl --location` fetching the URL, as the injected opener of unit tests.
class CurlBrowser {
public:
    ~CurlBrowser();
    void open(const QUrl& url);
    [[nodiscard]] int opened() const { return m_opened; }
    // The last page the fetch ended on.
    [[nodiscard]] QByteArray lastPage();

private:
    std::vector<std::unique_ptr<QProcess>> m_runs;
    int m_opened = 0;
};

// A keyring of the test's own, in memory.
class MemoryKeychain final : public ConnectorKeychain {
public:
    QMap<QString, QByteArray> items;
    int writes = 0;
    QCoro::Task<std::optional<QByteArray>> read(QString account) override;
    QCoro::Task<bool> write(QString account, QByteArray data) override;
    QCoro::Task<void> remove(QString account) override;
};

} // namespace quillmar::testing
