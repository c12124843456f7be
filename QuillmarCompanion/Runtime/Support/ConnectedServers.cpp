/*
 * Hands each request for the connected servers to the connector list it owns, built on the given
 * defaults and keychain.
 */
#include "QuillmarCompanion/Runtime/Support/ConnectedServers.h"

namespace quillmar::runtime {

ConnectedServers::ConnectedServers(UserDefaults& defaults, std::shared_ptr<ConnectorKeychain> keychain)
    : m_list(defaults, std::move(keychain))
{
}

QCoro::Task<QList<MCPServer>> ConnectedServers::connectedServers()
{
    co_return co_await m_list.connectedServers();
}

} // namespace quillmar::runtime
