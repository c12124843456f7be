#pragma once
// Pure rules over pending approval requests: the one order in which they are listed
// (riskiest, then soonest to expire, then oldest), the normalisation under which two
// requests say the same thing, the coalescing of like requests into groups, and the batch
// plan that tells which requests one tap may approve together and why the rest are held
// back. Nothing is stored; the current time is always an argument.
//
// The policy engine has a triage of its own, `quillmar::policy::ApprovalTriage`; code that
// sees both names them in full.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Workers/RiskLevel.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace quillmar::ApprovalTriage {

// Why a request is held back from a batch.
QUILLMAR_ENUM(ExclusionReason, requiresBiometrics, aboveBatchFloor, expired)

// The sentence shown beside a held-back request.
[[nodiscard]] QString explanation(ExclusionReason reason);

// A group of like requests, shown as one entry. Never empty.
class CoalescedApproval {
public:
    // Sorts the members by the request order; none for an empty list.
    [[nodiscard]] static std::optional<CoalescedApproval> make(QList<ApprovalRequest> members);

    // The coalescing key of the first member. Not unique across groups: requests that must
    // stand alone can share a key.
    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] const QList<ApprovalRequest>& members() const { return m_members; }
    [[nodiscard]] RiskLevel risk() const { return m_risk; }
    [[nodiscard]] const std::optional<Date>& soonestExpiry() const { return m_soonestExpiry; }

    // The identity of the group is its first member's.
    [[nodiscard]] const QUuid& id() const { return lead().id; }
    [[nodiscard]] const ApprovalRequest& lead() const { return m_members.first(); }
    [[nodiscard]] const WorkerID& workerID() const { return lead().workerID; }
    [[nodiscard]] qsizetype count() const { return m_members.size(); }
    [[nodiscard]] bool isSingle() const { return m_members.size() == 1; }

    QUILLMAR_RECORD_FIELDS(CoalescedApproval, m_key, m_members, m_risk, m_soonestExpiry)

private:
    CoalescedApproval() = default;

    QString m_key;
    QList<ApprovalRequest> m_members;
    RiskLevel m_risk = RiskLevel::safe;
    std::optional<Date> m_soonestExpiry;
};

// One held-back request and why.
struct Exclusion {
    ApprovalRequest request;
    ExclusionReason reason = ExclusionReason::expired;

    [[nodiscard]] const QUuid& id() const { return request.id; }
    QUILLMAR_RECORD_FIELDS(Exclusion, request, reason)
};

struct BatchPlan {
    // What one tap may approve together, in the request order.
    QList<ApprovalRequest> eligible;
    // What is held back, in the request order.
    QList<Exclusion> excluded;

    [[nodiscard]] qsizetype heldBackCount() const { return excluded.size(); }
    [[nodiscard]] QList<std::pair<ApprovalRequest, ExclusionReason>> heldBack() const;
    // "3 held back: 2 need the phone, 1 has expired"; none when nothing is held back.
    [[nodiscard]] std::optional<QString> heldBackSummary() const;

    QUILLMAR_RECORD_FIELDS(BatchPlan, eligible, excluded)
};

// True when a is listed before b: higher risk first, then the one with an expiry (the
// earlier one when both have one), then the older, then the smaller id text.
[[nodiscard]] bool precedes(const ApprovalRequest& a, const ApprovalRequest& b);
[[nodiscard]] QList<ApprovalRequest> ordered(QList<ApprovalRequest> requests);

[[nodiscard]] RiskLevel higherRisk(RiskLevel a, RiskLevel b);
// The highest level of the sequence; none when it is empty.
template <typename Levels>
[[nodiscard]] std::optional<RiskLevel> highestRisk(const Levels& levels)
{
    std::optional<RiskLevel> highest;
    for (RiskLevel level : levels)
        highest = highest ? higherRisk(*highest, level) : level;
    return highest;
}

// The request text as compared: narration cut, each line trimmed of horizontal space,
// blank lines dropped, lines joined with a line feed, canonically composed (NFC). No case
// folding and no collapsing of inner spaces.
[[nodiscard]] QString normalizedText(const QString& text);
// The request names no concrete action: its normalised detail is empty or is the agent's
// generic "the agent is requesting …" / "the agent wants to …" wording.
[[nodiscard]] bool isIndescribable(const ApprovalRequest& request);
// Requests that need biometrics or name no concrete action are never grouped.
[[nodiscard]] bool mustStandAlone(const ApprovalRequest& request);
// Worker id, risk, normalised title and normalised detail, each as a length-prefixed field.
[[nodiscard]] QString coalescingKey(const ApprovalRequest& request);
// Groups like requests; groups come in the request order of their first members.
[[nodiscard]] QList<CoalescedApproval> coalesce(QList<ApprovalRequest> requests);

// Expired (an expiry at `now` counts), else needs biometrics, else riskier than safe;
// none when the request may join a batch.
[[nodiscard]] std::optional<ExclusionReason> exclusionReason(const ApprovalRequest& request, Date now);
[[nodiscard]] BatchPlan batchPlan(QList<ApprovalRequest> requests, Date now);
// "2 need the phone", "1 is high-risk", "0 have expired".
[[nodiscard]] QString exclusionPhrase(qint64 count, ExclusionReason reason);

} // namespace quillmar::ApprovalTriage
