#pragma once
// Where the tool connectors live, with the card's writes beside the shared reading side: the
// list in the user defaults, each one's client secret ("quillmar.mcp.secret.<id>") and
// sign-in ("quillmar.mcp.<id>") in the keyring.
//
// Secrets: a client secret is only written and read here on its way to the sign-in. Nothing
// here logs one. Main thread only.

#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"

namespace quillmar::settingsviews {

using quillmar::ConnectorKeychain;

class MCPConnectorStore : public MCPConnectorList {
public:
    using MCPConnectorList::MCPConnectorList;

    // Stores the connector at the end of the list, in place of any with its id.
    void upsert(const MCPConnectorDefinition& definition);
    // The connector out of the list, then its sign-in and its secret out of the keyring.
    [[nodiscard]] QCoro::Task<void> remove(QString id);

    [[nodiscard]] QCoro::Task<std::optional<QString>> storedSecret(QString id);
    [[nodiscard]] QCoro::Task<bool> storeSecret(QString id, QString secret);
};

} // namespace quillmar::settingsviews
