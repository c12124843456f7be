/*
 * Connects the sign-in port to one process-wide OAuth coordinator, which is handed `openInBrowser`
 * to show the authorization page.
 */
#include "QuillmarCompanion/Runtime/Support/MCPSignIn.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <QProcess>

namespace quillmar::runtime {

// `shared` listens on `kRedirectPort`, so a change to either constant alone must stop the build.
static_assert(IMCPSignIn::kRedirectPort == MCPOAuthCoordinator::kCallbackPort);

MCPSignIn::MCPSignIn(MCPOAuthCoordinator::Options options) : m_coordinator(std::move(options)) {}

std::shared_ptr<MCPSignIn> MCPSignIn::shared()
{
    // Built on the first call and kept until the process ends.
    static const auto signIn = std::make_shared<MCPSignIn>(MCPOAuthCoordinator::Options{
        .port = kRedirectPort, .openBrowser = &MCPSignIn::openInBrowser, .keychain = nullptr, .clock = nullptr});
    return signIn;
}

void MCPSignIn::openInBrowser(const QUrl& url)
{
    // The address carries no secret (the state and the PKCE challenge only), but it is not
    // logged either.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
        qCWarning(lcRuntime).noquote() << u"mcp sign-in: the browser could not be opened (xdg-open did not start)";
}

QCoro::Task<void> MCPSignIn::connect(QString connectorID, QUrl resourceURL, QString clientID,
                                     std::optional<QString> clientSecret, QStringList scopes)
{
    // The arguments are taken by value because the coroutine may suspend; this object must outlive
    // the task, since the coordinator is its member.
    co_await m_coordinator.connect(std::move(connectorID), std::move(resourceURL), std::move(clientID),
                                   std::move(clientSecret), std::move(scopes));
}

} // namespace quillmar::runtime
