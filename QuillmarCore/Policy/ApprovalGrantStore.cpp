/*
 * Keeps standing grants in a map by id and decides whether a new action falls under one of them.
 * Minting first asks whether the action may be granted at all, then whether its worker or session
 * is live, and stores the action's shape key with its risk as the ceiling. Matching repeats the
 * liveness, biometrics and risk checks, so a stored grant stops counting once its scope is no
 * longer live, even before it is revoked. Liveness comes from the resolver passed to each call;
 * the store holds no copy of it.
 */
#include "QuillmarCore/Policy/ApprovalGrantStore.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <algorithm>
#include <utility>

namespace quillmar::policy {

namespace {

void sortByIdText(QList<ApprovalGrant>& grants)
{
    std::sort(grants.begin(), grants.end(), [](const ApprovalGrant& a, const ApprovalGrant& b) {
        return text::compareScalars(uuidText(a.id), uuidText(b.id)) < 0;
    });
}

// Removes and returns, by id text, the grants the predicate picks.
template <typename Predicate>
QList<ApprovalGrant> removeWhere(QMap<QUuid, ApprovalGrant>& grants, Predicate picks)
{
    // Erasing moves the iterator on to the next entry, so it is advanced by hand only when the
    // entry stays; doing both would skip a grant. Each grant is copied out before its entry goes.
    QList<ApprovalGrant> removed;
    for (auto it = grants.begin(); it != grants.end();) {
        if (picks(it.value())) {
            removed.append(it.value());
            it = grants.erase(it);
        } else {
            ++it;
        }
    }
    sortByIdText(removed);
    return removed;
}

} // namespace

GrantScopeResolver GrantScopeResolver::nothingLive()
{
    // With these answers no grant can be minted and none matches, because both start by asking for
    // a live worker.
    return {[](const WorkerID&) { return false; },
            [](const WorkerID&) { return std::optional<WorkSessionID>(); },
            [](const WorkSessionID&) { return false; }};
}

bool GrantScopeResolver::workerIsLive(const WorkerID& worker) const
{
    // An unset callback counts as "not live", so a resolver that is only partly filled in refuses
    // rather than calling an empty function.
    return isWorkerLive && isWorkerLive(worker);
}

std::optional<WorkSessionID> GrantScopeResolver::sessionOf(const WorkerID& worker) const
{
    return sessionOfWorker ? sessionOfWorker(worker) : std::nullopt;
}

bool GrantScopeResolver::sessionIsLive(const WorkSessionID& session) const
{
    return isSessionLive && isSessionLive(session);
}

bool ApprovalGrant::scopeCovers(const WorkerID& worker, const GrantScopeResolver& resolver) const
{
    switch (scope) {
    case GrantScope::worker:
        return workerID == worker;
    case GrantScope::session:
        // The first test matters: a grant without a session and a worker without one would
        // otherwise compare equal, as two empty optionals do.
        return sessionID && resolver.sessionOf(worker) == sessionID;
    }
    return false;
}

bool ApprovalGrant::covers(const QString& shapeKey, RiskLevel risk, const WorkerID& worker,
                           const GrantScopeResolver& resolver) const
{
    // The shape must be identical, but the risk may be lower than at minting: a grant minted at
    // some level covers that level and those below it, never one above.
    if (actionShapeKey != shapeKey || ceiling < risk || !scopeCovers(worker, resolver))
        return false;
    switch (scope) {
    case GrantScope::worker:
        return resolver.workerIsLive(workerID);
    case GrantScope::session:
        return sessionID && resolver.sessionIsLive(*sessionID);
    }
    return false;
}

QString ApprovalGrant::note() const
{
    // An instant that cannot be written as text leaves a blank after "minted"; the note is still
    // produced.
    const QString kind = scope == GrantScope::session ? QStringLiteral("session grant") : QStringLiteral("worker grant");
    return u"auto-approved by " + kind + u' ' + uuidText(id) + u", minted "
        + dates::iso8601SecondsString(mintedAt).value_or(QString()) + u" from \u201C" + mintedFromTitle + u'\u201D';
}

ApprovalGrantStore::MintOutcome::MintOutcome() = default;
ApprovalGrantStore::MintOutcome::MintOutcome(Value value) noexcept : value(std::move(value)) {}
ApprovalGrantStore::MintOutcome::MintOutcome(const MintOutcome& other) = default;
ApprovalGrantStore::MintOutcome::MintOutcome(MintOutcome&& other) noexcept = default;
ApprovalGrantStore::MintOutcome& ApprovalGrantStore::MintOutcome::operator=(const MintOutcome& other) = default;
ApprovalGrantStore::MintOutcome& ApprovalGrantStore::MintOutcome::operator=(MintOutcome&& other) noexcept = default;
ApprovalGrantStore::MintOutcome::~MintOutcome() = default;

ApprovalGrantStore::MintOutcome ApprovalGrantStore::MintOutcome::minted(ApprovalGrant grant)
{
    return {std::move(grant)};
}

ApprovalGrantStore::MintOutcome ApprovalGrantStore::MintOutcome::refused(MintRefusal refusal)
{
    return {refusal};
}

std::optional<ApprovalGrant> ApprovalGrantStore::MintOutcome::grant() const
{
    // Hands out a copy, so revoking the grant in the store later does not change it.
    if (const auto* grant = std::get_if<ApprovalGrant>(&value))
        return *grant;
    return std::nullopt;
}

std::optional<ApprovalGrantStore::MintRefusal> ApprovalGrantStore::MintOutcome::refusal() const
{
    if (const auto* refusal = std::get_if<MintRefusal>(&value))
        return *refusal;
    return std::nullopt;
}

std::optional<ApprovalGrantStore::MintRefusal> ApprovalGrantStore::intrinsicRefusal(const ApprovalActionMaterial& material)
{
    // The order decides which reason is reported: a critical action that also needs biometrics is
    // refused as critical.
    if (material.risk >= RiskLevel::critical)
        return MintRefusal::criticalIsUngrantable;
    if (material.requiresBiometrics)
        return MintRefusal::biometricsAreAlwaysPerAct;
    if (material.isIndescribable())
        return MintRefusal::actionIsIndescribable;
    return std::nullopt;
}

bool ApprovalGrantStore::isGrantable(const ApprovalActionMaterial& material)
{
    return !intrinsicRefusal(material).has_value();
}

ApprovalGrantStore::MintOutcome ApprovalGrantStore::mint(GrantScope scope, const ApprovalRequest& request,
                                                         const ApprovalActionMaterial& material,
                                                         const GrantScopeResolver& resolver, Date now, const QUuid& id)
{
    if (const std::optional<MintRefusal> refusal = intrinsicRefusal(material))
        return MintOutcome::refused(*refusal);
    if (!resolver.workerIsLive(material.workerID))
        return MintOutcome::refused(MintRefusal::scopeIsNotLive);
    // Stays empty for a worker grant, which is why revoking a session leaves worker grants alone.
    std::optional<WorkSessionID> session;
    if (scope == GrantScope::session) {
        session = resolver.sessionOf(material.workerID);
        if (!session)
            return MintOutcome::refused(MintRefusal::noSessionToScopeTo);
        if (!resolver.sessionIsLive(*session))
            return MintOutcome::refused(MintRefusal::scopeIsNotLive);
    }
    ApprovalGrant grant{id,           scope,       material.workerID, session,      material.shapeKey(),
                        material.risk, now,        request.id,        request.title};
    // The store takes its copy before the local grant is moved into the outcome. An id already in
    // the map has its grant replaced.
    grants.insert(id, grant);
    return MintOutcome::minted(std::move(grant));
}

ApprovalGrantStore::MatchOutcome ApprovalGrantStore::match(const ApprovalRequest& request,
                                                           const ApprovalActionMaterial& material,
                                                           const GrantScopeResolver& resolver) const
{
    // Biometrics on either the request or the material rules out a match, so a disagreement
    // between the two falls on the side of asking.
    if (!resolver.workerIsLive(material.workerID) || request.requiresBiometrics || material.requiresBiometrics
        || material.isIndescribable() || material.risk >= RiskLevel::critical)
        return MatchOutcome::noMatch();
    const QString key = material.shapeKey();
    std::optional<ApprovalGrant> found;
    for (const ApprovalGrant& grant : grants) {
        if (!grant.covers(key, material.risk, material.workerID, resolver))
            continue;
        // A second covering grant ends the search: if a worker grant and a session grant both
        // cover the action, neither is picked and the result is ambiguous.
        if (found)
            return MatchOutcome::ambiguous();
        found = grant;
    }
    return found ? MatchOutcome::matched(*found) : MatchOutcome::noMatch();
}

QList<ApprovalGrant> ApprovalGrantStore::all() const
{
    QList<ApprovalGrant> out = grants.values();
    // Oldest first; grants minted at the same instant fall back to id text, so the order is the
    // same on each call.
    std::sort(out.begin(), out.end(), [](const ApprovalGrant& a, const ApprovalGrant& b) {
        if (a.mintedAt != b.mintedAt)
            return a.mintedAt < b.mintedAt;
        return text::compareScalars(uuidText(a.id), uuidText(b.id)) < 0;
    });
    return out;
}

QList<ApprovalGrant> ApprovalGrantStore::revokeAllForWorker(const WorkerID& worker)
{
    // Session grants carry the worker they were minted for, so they go too, even if other workers
    // in that session were relying on them.
    return removeWhere(grants, [&](const ApprovalGrant& grant) { return grant.workerID == worker; });
}

QList<ApprovalGrant> ApprovalGrantStore::revokeAllForSession(const WorkSessionID& session)
{
    return removeWhere(grants, [&](const ApprovalGrant& grant) { return grant.sessionID == session; });
}

std::optional<ApprovalGrant> ApprovalGrantStore::revoke(const QUuid& id)
{
    const auto it = grants.find(id);
    if (it == grants.end())
        return std::nullopt;
    // Copied before the erase, which destroys the entry the iterator points to.
    ApprovalGrant removed = it.value();
    grants.erase(it);
    return removed;
}

void ApprovalGrantStore::revokeAll()
{
    grants.clear();
}

} // namespace quillmar::policy
