#pragma once
// What every adapter that publishes events of its own keeps: the clock its time stamps come
// from, its one event stream, and the two callbacks the owner sets before `start`. Also the
// descriptor shape every coding agent's manifest takes.

#include "adapters/Framework/AdapterCallbacks.h"
#include "adapters/Framework/AgentAdapter.h"
#include "models/Foundation/Clock.h"

#include <QUrl>

#include <memory>

namespace quillmar::adapters {

class AgentAdapterBase : public AgentAdapter {
public:
    // Set before `start`.
    void setOnApprovalRequest(ApprovalRequestHandler handler);
    void setOnChatMessage(ChatMessageHandler handler);

    [[nodiscard]] std::shared_ptr<WorkerEventStream> events() const final { return m_events; }

protected:
    explicit AgentAdapterBase(const Clock& clock) : m_clock(clock) {}

    const Clock& m_clock;
    AdapterCallbacks m_callbacks;
    const std::shared_ptr<WorkerEventStream> m_events = std::make_shared<WorkerEventStream>();
};

// A coding agent's descriptor: category "coding", the current SDK version, the homepage only
// when it is a valid address, and the given capabilities and protocols.
[[nodiscard]] RuntimeManifest codingManifest(QString id, QString name, AgentProvider provider,
                                             std::optional<QString> vendor, QUrl homepage,
                                             std::optional<QString> runtimeVersion,
                                             QSet<RuntimeCapability> capabilities,
                                             QList<RuntimeProtocolDescriptor> protocols);

} // namespace quillmar::adapters
