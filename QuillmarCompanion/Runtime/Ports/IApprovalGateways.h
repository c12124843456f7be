#pragma once
// The gateways that may hold an agent's call until its approval is decided: the MCP bridge
// approval gateway and the tag gateway. Each answers a held call by request id, if it holds
// one. Main thread only.

#include "models/Approvals/ApprovalDecision.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::runtime {

class IBridgeGateway {
public:
    virtual ~IBridgeGateway() = default;
    // Allow for `approve`, a denial for any other verdict. False when no call with that id is
    // held (answered, past its deadline, never seen).
    virtual bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) = 0;
};

class ITagGateway {
public:
    virtual ~ITagGateway() = default;
    virtual bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict, std::optional<QString> reason) = 0;
};

} // namespace quillmar::runtime
