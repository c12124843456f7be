#pragma once
// The sign-in to a tool connector's MCP server (OAuth with PKCE through the user's browser and
// a callback listener on this computer), which may not exist yet.
//
// Main thread only. A sign-in that returns has stored its connection in the keyring under
// "quillmar.mcp." + the connector id; one that throws has stored nothing and left an earlier
// connection as it was, and its error's message is the sentence the user reads.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillmar::runtime {

class IMCPSignIn {
public:
    // Where the browser comes back to: http on 127.0.0.1, this port, this path. The provider
    // must have this exact address registered as the client's redirect.
    static constexpr quint16 kRedirectPort = 8930;
    static constexpr QStringView kRedirectPath = u"/mcp/callback";
    [[nodiscard]] static QUrl redirectURL()
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(kRedirectPort);
        url.setPath(kRedirectPath.toString());
        return url;
    }

    virtual ~IMCPSignIn() = default;
    // Signs in to the server at `resourceURL` for the connector; the secret is sent only when
    // it is present and not empty.
    [[nodiscard]] virtual QCoro::Task<void> connect(QString connectorID, QUrl resourceURL, QString clientID,
                                                    std::optional<QString> clientSecret, QStringList scopes) = 0;
};

} // namespace quillmar::runtime
