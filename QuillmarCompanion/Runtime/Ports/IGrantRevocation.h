#pragma once
// The standing grants a removed worker or a closed session leaves behind, revoked
// (`ApprovalService` owns them). Main thread only.

#include "QuillmarCore/Policy/ApprovalGrantStore.h"

#include "models/Coding/TypedID.h"

#include <QList>

namespace quillmar::runtime {

class IGrantRevocation {
public:
    virtual ~IGrantRevocation() = default;
    // The grants the worker minted, or those scoped to the session, in one announced change;
    // the revoked ones returned.
    virtual QList<policy::ApprovalGrant> revokeWorkerGrants(const WorkerID& worker) = 0;
    virtual QList<policy::ApprovalGrant> revokeGrantsOfSession(const WorkSessionID& session) = 0;
};

} // namespace quillmar::runtime
