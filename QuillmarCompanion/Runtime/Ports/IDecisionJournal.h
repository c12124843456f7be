#pragma once
// The decision notes of the knowledge journals: one in the worker's own journal and one in
// its solution's, written once a decision's row is new. Failures stay inside.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"

#include "models/Approvals/ApprovalRequest.h"

#include <QString>

namespace quillmar::runtime {

class IDecisionJournal {
public:
    virtual ~IDecisionJournal() = default;
    virtual void writeDecisionNote(const ApprovalRequest& request, const QString& verdict,
                                   ApprovalDecisionRecord::Source source) = 0;
};

} // namespace quillmar::runtime
