#pragma once
// The asks put to the user, recorded: each request with the verdict it was asked under, in
// order; one that `fails` throws as when no phone is paired, recording nothing.

#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"

#include <QList>

namespace quillmar::runtime::tests {

class RecordingApprovalAsk final : public IApprovalAsk {
public:
    RecordingApprovalAsk();
    ~RecordingApprovalAsk() override;

    QCoro::Task<void> askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                         std::shared_ptr<IAgentAdapter> adapter) override;

    bool fails = false;
    QList<ApprovalRequest> asked;
    // The verdict of each of `asked`.
    QList<PolicyVerdict> verdicts;
};

} // namespace quillmar::runtime::tests
