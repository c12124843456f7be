#pragma once
// One decided approval request as the audit log keeps it: who or what decided, where the
// decision came from, and which policy version and rule were in force. Recorded once per
// request; the first record stays.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace quillmar {

struct ApprovalDecisionRecord {
    QUILLMAR_NESTED_ENUM(Source, device, macLocal, policyAuto, expiry, sessionGrant, interruptedByRestart)

    QUuid requestID;
    QString verdict;
    QString decidedBy;
    Date decidedAt;
    bool biometricsSatisfied = false;
    Source source = Source::device;
    QString workerID;
    std::optional<QString> taskID;
    QString title;
    QString detail;
    QString risk;
    std::uint64_t policyVersion = 0;
    std::optional<QString> matchedRuleID;

    void encode(JsonObjectWriter& out) const;
    static ApprovalDecisionRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ApprovalDecisionRecord, requestID, verdict, decidedBy, decidedAt, biometricsSatisfied, source,
                           workerID, taskID, title, detail, risk, policyVersion, matchedRuleID)
};

} // namespace quillmar
