#pragma once
// The user's answer to one approval request, named by the request's id. It may also ask
// for more than the one act (a standing grant, an always-allow rule); whether that is
// allowed is for the runtime and the grant mirror to judge, not for this record. Decodes
// strictly, like the request.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"

#include <QUuid>

#include <optional>

namespace quillmar {

struct ApprovalDecision {
    QUILLMAR_NESTED_ENUM(Verdict, approve, reject, later, askWhy, pauseWorker)
    // How far an approval reaches beyond the one request.
    QUILLMAR_NESTED_ENUM(GrantScope, worker, session)

    QUuid requestID;
    Verdict verdict = Verdict::reject;
    DeviceID decidedBy;
    Date decidedAt;
    bool biometricsSatisfied = false;
    std::optional<GrantScope> grantScope;
    std::optional<bool> alwaysAllow;

    void encode(JsonObjectWriter& out) const;
    static ApprovalDecision decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ApprovalDecision, requestID, verdict, decidedBy, decidedAt, biometricsSatisfied, grantScope,
                           alwaysAllow)
};

} // namespace quillmar
