#pragma once
// The bridge's approval gateway as the decision path sees it: every answer kept, and passed on
// to a real gateway when the test holds one.

#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"

#include <QList>
#include <QStringList>
#include <QUuid>

namespace quillmar::gateways {
class BridgeApprovalGateway;
}

namespace quillmar::runtime::tests {

class RecordingBridgeGateway final : public IBridgeGateway {
public:
    RecordingBridgeGateway();
    ~RecordingBridgeGateway() override;

    // The id kept in `passed` and the answer in `answers` as "bridge <id> <verdict>", " held"
    // added when it was held; held by `gateway` when one is set, else `holds`.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) override;

    gateways::BridgeApprovalGateway* gateway = nullptr;
    bool holds = false;
    QList<QUuid> passed;
    QStringList answers;
};

} // namespace quillmar::runtime::tests
