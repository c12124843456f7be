/*
 * Orders approval requests by urgency, merges repeats into one entry and splits a list into what a
 * batch may approve and what is held back. The order set by precedes runs through all of it.
 * coalesce sorts the requests, buckets them by coalescingKey, keeps stand-alone ones apart and
 * then sorts the resulting groups by their leads. batchPlan sorts the same way and passes each
 * request through exclusionReason, whose answers BatchPlan later words. No state is kept between
 * calls, and the current time comes in as an argument.
 */
#include "models/Approvals/ApprovalTriage.h"

#include "models/Approvals/LengthPrefixedField.h"
#include "models/Approvals/Narration.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <numeric>

namespace quillmar::ApprovalTriage {

namespace {

// Only `safe` requests may be approved in a batch.
constexpr RiskLevel kTriageBatchFloor = RiskLevel::safe;

// Sorts through an index list and moves each element once: records are not shuffled in
// place (cheaper, and g++ 12 misreads the optional members moved by std::rotate as
// uninitialised at -O1).
template <typename T, typename Less>
void stableSortTriageList(QList<T>& list, Less less)
{
    QList<qsizetype> order(list.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
                     [&list, &less](qsizetype a, qsizetype b) { return less(list.at(a), list.at(b)); });
    // The moves start only after sorting has ended, since the comparison still reads the original
    // elements. Each index occurs once, so nothing is moved from twice.
    QList<T> sorted;
    sorted.reserve(list.size());
    for (qsizetype index : std::as_const(order))
        sorted.append(std::move(list[index]));
    list = std::move(sorted);
}

void sortTriageRequests(QList<ApprovalRequest>& requests)
{
    stableSortTriageList(requests, precedes);
}

} // namespace

QString explanation(ExclusionReason reason)
{
    switch (reason) {
    case ExclusionReason::requiresBiometrics:
        return QStringLiteral("Needs the phone's confirmation.");
    case ExclusionReason::aboveBatchFloor:
        return QStringLiteral("Riskier than safe \u2014 read this one on its own.");
    case ExclusionReason::expired:
        return QStringLiteral("Expired \u2014 this computer is no longer waiting.");
    }
    return {};
}

std::optional<CoalescedApproval> CoalescedApproval::make(QList<ApprovalRequest> members)
{
    if (members.isEmpty())
        return std::nullopt;
    // Sorting must come before the key and risk are read, as both are taken from the first, most
    // urgent member.
    sortTriageRequests(members);
    CoalescedApproval group;
    // Members are not checked against this key; the caller must pass requests that belong
    // together, as coalesce does.
    group.m_key = coalescingKey(members.first());
    group.m_risk = members.first().risk;
    for (const ApprovalRequest& member : std::as_const(members)) {
        // Members without an expiry are passed over, so the soonest expiry stays empty only when
        // no member has one.
        if (member.expiresAt && (!group.m_soonestExpiry || *member.expiresAt < *group.m_soonestExpiry))
            group.m_soonestExpiry = member.expiresAt;
    }
    group.m_members = std::move(members);
    return group;
}

QList<std::pair<ApprovalRequest, ExclusionReason>> BatchPlan::heldBack() const
{
    QList<std::pair<ApprovalRequest, ExclusionReason>> out;
    out.reserve(excluded.size());
    for (const Exclusion& exclusion : excluded)
        out.append({exclusion.request, exclusion.reason});
    return out;
}

std::optional<QString> BatchPlan::heldBackSummary() const
{
    if (excluded.isEmpty())
        return std::nullopt;
    QStringList phrases;
    // Phrases follow the order of the enum's cases, not of the requests. Each exclusion has one
    // reason, so the phrase counts add up to the total: two expired requests give "2 held back: 2
    // have expired".
    for (ExclusionReason reason : allCases<ExclusionReason>()) {
        const auto count = std::count_if(excluded.begin(), excluded.end(),
                                         [reason](const Exclusion& e) { return e.reason == reason; });
        if (count > 0)
            phrases.append(exclusionPhrase(count, reason));
    }
    return QString(QString::number(excluded.size()) + u" held back: " + phrases.join(u", "));
}

bool precedes(const ApprovalRequest& a, const ApprovalRequest& b)
{
    // Higher risk comes first, whatever the expiry.
    if (a.risk != b.risk)
        return a.risk > b.risk;
    // At equal risk a request with a deadline goes before one without.
    if (a.expiresAt.has_value() != b.expiresAt.has_value())
        return a.expiresAt.has_value();
    if (a.expiresAt && *a.expiresAt != *b.expiresAt)
        return *a.expiresAt < *b.expiresAt;
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    // The id text settles full ties, so the order does not depend on how the input was arranged.
    return uuidText(a.id) < uuidText(b.id);
}

QList<ApprovalRequest> ordered(QList<ApprovalRequest> requests)
{
    sortTriageRequests(requests);
    return requests;
}

RiskLevel higherRisk(RiskLevel a, RiskLevel b)
{
    return a > b ? a : b;
}

QString normalizedText(const QString& text)
{
    // Narration is cut before splitting, so requests that differ only there normalize alike. Lines
    // are then trimmed and blank ones dropped: "  ls", an empty line and "pwd " become "ls" and
    // "pwd" on two lines.
    const QString spoken = textBeforeNarration(text);
    QStringList lines;
    qsizetype start = 0;
    const auto takeLine = [&](qsizetype end) {
        const QString line = text::trimmedSpacesAndTabs(spoken.mid(start, end - start));
        if (!line.isEmpty())
            lines.append(line);
    };
    for (qsizetype i = 0; i < spoken.size(); ++i) {
        // A carriage return and line feed pair is one character and does not split.
        if (spoken.at(i) == u'\n' && (i == 0 || spoken.at(i - 1) != u'\r')) {
            takeLine(i);
            start = i + 1;
        }
    }
    // The last line has no line feed after it and must be taken separately.
    takeLine(spoken.size());
    return text::canonicalKey(lines.join(u'\n'));
}

bool isIndescribable(const ApprovalRequest& request)
{
    const QString detail = normalizedText(request.detail);
    if (detail.isEmpty())
        return true;
    // Lowercasing makes the two stock openings match in whatever case they were written.
    const QString lower = text::lowercased(detail);
    return lower.startsWith(u"the agent is requesting") || lower.startsWith(u"the agent wants to");
}

bool mustStandAlone(const ApprovalRequest& request)
{
    return request.requiresBiometrics || isIndescribable(request);
}

QString coalescingKey(const ApprovalRequest& request)
{
    // Length prefixes keep field borders distinct: title "ab" with detail "c" must not share a key
    // with title "a" and detail "bc". Worker and risk are part of the key, so a merged group never
    // mixes either.
    return lengthPrefixedField(request.workerID.description()) + lengthPrefixedField(rawValue(request.risk))
        + lengthPrefixedField(normalizedText(request.title)) + lengthPrefixedField(normalizedText(request.detail));
}

QList<CoalescedApproval> coalesce(QList<ApprovalRequest> requests)
{
    sortTriageRequests(requests);
    QList<ApprovalRequest> singles;
    QStringList keys;
    QHash<QString, QList<ApprovalRequest>> buckets;
    for (ApprovalRequest& request : requests) {
        // Tested before any key is built, so two identical requests that need biometrics still
        // become two separate groups.
        if (mustStandAlone(request)) {
            singles.append(std::move(request));
            continue;
        }
        const QString key = coalescingKey(request);
        auto bucket = buckets.find(key);
        if (bucket == buckets.end()) {
            keys.append(key);
            bucket = buckets.insert(key, {});
        }
        bucket->append(std::move(request));
    }

    QList<CoalescedApproval> groups;
    groups.reserve(keys.size() + singles.size());
    // A key is recorded only when its bucket is created, and that bucket gets a request at once.
    // The list is therefore never empty, which the dereference of make's result relies on.
    for (const QString& key : std::as_const(keys))
        groups.append(*CoalescedApproval::make(buckets.take(key)));
    for (ApprovalRequest& single : singles)
        groups.append(*CoalescedApproval::make({std::move(single)}));
    // Singles were appended after the buckets, so the groups need a sort of their own to bring an
    // urgent single forward.
    stableSortTriageList(groups,
                         [](const CoalescedApproval& a, const CoalescedApproval& b) { return precedes(a.lead(), b.lead()); });
    return groups;
}

std::optional<ExclusionReason> exclusionReason(const ApprovalRequest& request, Date now)
{
    // Expiry is checked first, so an expired request is reported as expired even if it also needs
    // biometrics. The limit is inclusive: one that expires exactly at now is already out.
    if (request.expiresAt && *request.expiresAt <= now)
        return ExclusionReason::expired;
    if (request.requiresBiometrics)
        return ExclusionReason::requiresBiometrics;
    if (request.risk > kTriageBatchFloor)
        return ExclusionReason::aboveBatchFloor;
    return std::nullopt;
}

BatchPlan batchPlan(QList<ApprovalRequest> requests, Date now)
{
    // Sorting before the split leaves both the eligible and the excluded list in triage order.
    sortTriageRequests(requests);
    BatchPlan plan;
    for (ApprovalRequest& request : requests) {
        // The reason is worked out while the request is still whole; only then is it moved into
        // one of the two lists.
        if (const auto reason = exclusionReason(request, now))
            plan.excluded.append(Exclusion{std::move(request), *reason});
        else
            plan.eligible.append(std::move(request));
    }
    return plan;
}

QString exclusionPhrase(qint64 count, ExclusionReason reason)
{
    const QString n = QString::number(count);
    const bool one = count == 1;
    switch (reason) {
    case ExclusionReason::requiresBiometrics:
        return QString(n + (one ? u" needs the phone" : u" need the phone"));
    case ExclusionReason::aboveBatchFloor:
        return one ? QStringLiteral("1 is high-risk") : QString(n + u" are high-risk");
    case ExclusionReason::expired:
        return one ? QStringLiteral("1 has expired") : QString(n + u" have expired");
    }
    return {};
}

} // namespace quillmar::ApprovalTriage
