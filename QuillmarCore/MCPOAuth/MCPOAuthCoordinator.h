#pragma once
// The OAuth sign-in to one tool connector's MCP server, around the protocol steps of
// `MCPOAuth`: one sign-in at a time, the loopback listener that receives the browser's
// redirect (127.0.0.1 only, under the HTTP core's limits), the state check, the page the
// browser shows, the time-out and cancellation, and the stored connection
// ("quillmar.mcp.<id>", written whole through the keyring's replacing write).
//
// And the access token a worker is given: `validAccessToken` refreshes a token that expires
// within a minute first and stores the refreshed record; a failed refresh leaves the stored
// item as it was.
//
// Tokens, codes, verifiers and secrets never reach a log or the browser's page.
// Main thread only.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Http/HttpMessage.h"
#include "models/Foundation/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {

class Clock;
class ConnectorKeychain;

class MCPOAuthCoordinator {
public:
    static constexpr quint16 kCallbackPort = 8930;
    static constexpr QStringView kCallbackPath = u"/mcp/callback";
    // Seconds: how long a sign-in waits for its redirect, and the refresh window.
    static constexpr int kSignInTimeout = 300;
    static constexpr double kRefreshWindow = 60;

    enum class FailureCase { alreadyRunning, cancelled, stateMismatch, listenerUnavailable };
    // Its message is the sentence the user reads.
    class Failure : public ErrorWithCode<FailureCase> {
    public:
        Failure(FailureCase code, quint16 port);
    };

    // The answer pages' sentences.
    static inline const QString kConnectedPage =
        QStringLiteral("Connected. You can close this window and go back to Quillmar.");
    static inline const QString kRefusedPage = QStringLiteral("Sign-in was refused. You can close this window.");
    static inline const QString kNoCodePage =
        QStringLiteral("No authorization code came back. You can close this window.");
    static inline const QString kMismatchPage =
        QStringLiteral("That response didn't match this request. You can close this window.");

    struct Options {
        // The listener's port on 127.0.0.1, which the provider has registered as the
        // client's redirect (0: one the system picks, for tests).
        quint16 port = kCallbackPort;
        // Opens the authorization page in the user's browser; whether it did is not learnt.
        std::function<void(const QUrl&)> openBrowser;
        // None: the application's keyring service.
        std::shared_ptr<ConnectorKeychain> keychain;
        // None: the system clock. The sign-in's time-out runs on it.
        const Clock* clock = nullptr;
    };

    explicit MCPOAuthCoordinator(Options options);
    MCPOAuthCoordinator(const MCPOAuthCoordinator&) = delete;
    MCPOAuthCoordinator& operator=(const MCPOAuthCoordinator&) = delete;
    // A sign-in still waiting ends as cancelled.
    ~MCPOAuthCoordinator();

    // "http://127.0.0.1:<port>/mcp/callback", with the listener's bound port while it listens.
    [[nodiscard]] QUrl redirectURI() const;

    // Signs in to the server at `resourceURL` and stores the connection; with an empty
    // `clientID` the authorization server registers a client for this program first (RFC
    // 7591), whose ID (and secret, when it gives one) the connection keeps. Throws `Failure`,
    // `MCPOAuth::Failure` (discovery, token request, a refused redirect) and nothing else;
    // a failure stores nothing. Cancelling `cancellation` while the sign-in waits for its
    // redirect ends it as cancelled.
    [[nodiscard]] QCoro::Task<void> connect(QString connectorID, QUrl resourceURL, QString clientID,
                                            std::optional<QString> clientSecret, QStringList scopes,
                                            async::CancellationToken cancellation = {});
    // Whether a sign-in is under way.
    [[nodiscard]] bool isBusy() const;

    // The listener's answer to one request, whatever its method and path.
    [[nodiscard]] http::HttpReply handleCallback(const http::HttpRequest& request);

    // The stored connection's access token, refreshed first when it expires within
    // `kRefreshWindow` seconds; none without a connection, or when a due refresh is not
    // possible or fails (both logged, without the token).
    [[nodiscard]] static QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID,
                                                                             std::shared_ptr<ConnectorKeychain> keychain,
                                                                             const Clock& clock);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quillmar
