#pragma once
// The sign-in of tool connectors: the OAuth coordinator on 127.0.0.1:`kRedirectPort`, the
// authorization page opened in the user's browser (through xdg-open, which honours
// $BROWSER), the connection stored in the application's keyring. One for the whole process:
// the callback port is fixed, so one sign-in runs at a time. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IMCPSignIn.h"

#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"

#include <memory>

namespace quillmar::runtime {

class MCPSignIn final : public IMCPSignIn {
public:
    explicit MCPSignIn(MCPOAuthCoordinator::Options options);
    // The process-wide one.
    [[nodiscard]] static std::shared_ptr<MCPSignIn> shared();
    // Opens `url` in the desktop's browser; whether it opened is not learnt.
    static void openInBrowser(const QUrl& url);

    QCoro::Task<void> connect(QString connectorID, QUrl resourceURL, QString clientID,
                              std::optional<QString> clientSecret, QStringList scopes) override;

private:
    MCPOAuthCoordinator m_coordinator;
};

} // namespace quillmar::runtime
