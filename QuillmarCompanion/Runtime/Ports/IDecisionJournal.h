#pragma once
// The decision notes of the knowledge journals: one in the worker's own journal and one in
// its solution's, written once a decision's row is new. Failures stay inside.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"

namespace quillmar::runtime {

class IDecisionJournal {
public:
    virtual ~IDecisionJournal() = default;
    // The decision as its row was recorded.
    virtual void writeDecisionNote(const ApprovalDecisionRecord& decision) = 0;
};

} // namespace quillmar::runtime
