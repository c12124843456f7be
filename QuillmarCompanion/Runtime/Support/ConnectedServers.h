#pragma once
// The runtime's owner of the connected tool servers: the saved connectors with a stored
// sign-in, read afresh from the user defaults and the keyring at every launch.

#include "QuillmarCompanion/Runtime/Ports/IConnectors.h"

#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"

#include <memory>

namespace quillmar::runtime {

class ConnectedServers final : public IConnectors {
public:
    // No keychain: the application's keyring service.
    explicit ConnectedServers(UserDefaults& defaults, std::shared_ptr<ConnectorKeychain> keychain = nullptr);
    QCoro::Task<QList<MCPServer>> connectedServers() override;

private:
    MCPConnectorList m_list;
};

} // namespace quillmar::runtime
