#pragma once
// The outside peers of the protocol tests, programs nobody on this project wrote, pinned in
// tools/protocol-peers (installed by scripts/install-deps): the npm `ws` client writing raw
// frames at a WebSocket server, and `oauth2-mock-server`, an OAuth 2.0 / OpenID Connect
// authorization server, on 127.0.0.1. Both run as Node.js children; a missing package fails
// the test that needs it (no test skips).

#include "QuillmarCore/tests/support/WebSocketFrames.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::testing {

// The folder of the pinned peers.
[[nodiscard]] QString protocolPeersFolder();

// Runs `ws` against `url` once per case ({name, frames: hex, thenClose}), each on a
// connection of its own (with the bearer `token` when given), while the event loop keeps
// serving; how `ws` saw each connection end ({name, code, reason, error, messages}), or none
// when the client did not run or end within `timeoutMs`.
[[nodiscard]] std::optional<QJsonArray> runWsClient(const QUrl& url, const QByteArray& token, const QJsonArray& cases,
                                                    int timeoutMs = 120'000);

// The framing table as `runWsClient`'s cases (those that leave the connection open closed by
// the client with 1000 after their frames), and the close code `ws` must report for each:
// the one the server answered with, 1005 for an answer without one.
[[nodiscard]] QJsonArray wsClientCases(const QList<FramingCase>& cases);
[[nodiscard]] int wsCloseCode(const FramingCase& framingCase);

// `oauth2-mock-server` on 127.0.0.1 at a port the system picks, with one RS256 signing key;
// it publishes OpenID Connect discovery only (no RFC 8414 document, no registration), answers
// /authorize with a redirect carrying a code and checks PKCE at /token. Ended with the object.
class OAuthMockServer {
public:
    OAuthMockServer();
    ~OAuthMockServer();
    OAuthMockServer(const OAuthMockServer&) = delete;
    OAuthMockServer& operator=(const OAuthMockServer&) = delete;

    // Its issuer ("http://127.0.0.1:<port>"); empty when it did not start.
    [[nodiscard]] const QUrl& issuer() const { return m_issuer; }
    // The token grants it has answered, read from its log.
    [[nodiscard]] QList<QByteArray> grants() const;

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_issuer;
    QByteArray m_output;
};

} // namespace quillmar::testing
