#pragma once
// What the gateways that hold an agent's call reach of the approvals (`ApprovalService` owns
// them): the tag hooks' policy, decision rows, standing grants and ask path with the requests
// a tag session waits on, and the MCP bridge's held calls and notices. Main thread only.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"
#include "QuillmarCore/Policy/ApprovalActionMaterial.h"

#include "adapters/Gateways/BridgeApprovalGateway.h"

#include "models/Approvals/ApprovalRequest.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::policy {
class PolicyEngine;
} // namespace quillmar::policy

namespace quillmar::runtime {

class ITagApprovals {
public:
    virtual ~ITagApprovals() = default;

    // How a decision's row fared: `written` once its transaction has committed (only then may
    // an approval be answered).
    enum class Recording { written, alreadyDecided, notWritten };
    // The audit event that follows an approval's event whose decision row was not written:
    // the call was denied after all.
    static constexpr QStringView kUnrecordedApprovalLabel = u"approval not recorded \u2014 denied (fail-closed)";
    // How an approval's books fared: its audit event goes in first, then its row says what the
    // agent is to be told. Only `recorded` is answered as an approval. `auditMissing` left a
    // row saying reject; `rowMissing` left the approval's event in the chain without its row,
    // to be followed there by `kUnrecordedApprovalLabel` once the rejection is answered.
    enum class ApprovalBooks { recorded, auditMissing, rowMissing };

    [[nodiscard]] virtual const policy::PolicyEngine& policy() const = 0;
    // The requests that wait for the user's decision, by id.
    [[nodiscard]] virtual const QHash<QUuid, ApprovalRequest>& pendingApprovalIndex() const = 0;
    [[nodiscard]] virtual QCoro::Task<Recording> recordDecision(ApprovalRequest request, QString verdict,
                                                                DeviceID decidedBy, bool biometricsSatisfied,
                                                                ApprovalDecisionRecord::Source source,
                                                                std::optional<QString> matchedRuleID) = 0;
    // An approval's audit event (`auditLabel`, in the request's worker's chain) and then its
    // decision row, as `ApprovalBooks` describes.
    [[nodiscard]] virtual QCoro::Task<ApprovalBooks> recordApproval(ApprovalRequest request, QString auditLabel,
                                                                    DeviceID decidedBy, bool biometricsSatisfied,
                                                                    ApprovalDecisionRecord::Source source,
                                                                    std::optional<QString> matchedRuleID) = 0;
    // The safety review of an asked request on `command`, the action as the agent will run it:
    // raised to the phone's confirmation with its concern, or said unreviewed, never rejected.
    [[nodiscard]] virtual QCoro::Task<ApprovalRequest> reviewSafety(ApprovalRequest request, QString command) = 0;
    // True when exactly one live grant covered the request and settled it.
    [[nodiscard]] virtual QCoro::Task<bool> matchStandingGrant(ApprovalRequest request,
                                                               policy::ApprovalActionMaterial material) = 0;
    // The ask path's steps after the grants: pending, its material kept, listed for the views.
    // False, with nothing replaced, when the id is pending from another worker.
    [[nodiscard]] virtual QCoro::Task<bool> persistPendingApproval(ApprovalRequest request,
                                                                   PendingApprovalRecord::Origin origin,
                                                                   std::optional<WorkSessionID> sessionID) = 0;
    virtual void keepMaterial(const QUuid& requestID, policy::ApprovalActionMaterial material) = 0;
    [[nodiscard]] virtual QCoro::Task<void> listPendingApproval(ApprovalRequest request) = 0;
};

// The calls and notices the MCP bridge approval gateway holds, judged by the approvals.
class IBridgeCallIntake {
public:
    virtual ~IBridgeCallIntake() = default;
    [[nodiscard]] virtual QCoro::Task<void> handleBridgeToolCall(gateways::BridgeToolCall call) = 0;
    [[nodiscard]] virtual QCoro::Task<void> handleBridgeNotice(gateways::BridgeApprovalGateway::Notice notice) = 0;
    // A held call the bridge gave up (its connection closed before the answer): it is no
    // longer asked and never allowed.
    [[nodiscard]] virtual QCoro::Task<void> withdrawBridgeToolCall(QUuid requestID) = 0;
};

} // namespace quillmar::runtime
