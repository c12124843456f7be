#pragma once
// Standing grants minted from the user's approvals "for this worker" or "for this session":
// a later request of the same shape (tool and normalised action text), at or below the risk
// the user saw, from a worker the grant's scope still covers, is approved without asking.
// Never for critical actions, actions that need Face ID, or actions that name nothing
// concrete.
//
// A plain value owned by one serial context (the runtime's main executor); the resolver's
// functions are called synchronously from `mint` and `match`. Grants have no stored or
// printed form: they live only in the owner's copy until revoked.

#include "QuillmarCore/Policy/ApprovalActionMaterial.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/RiskLevel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace quillmar::policy {

// The owner's current view of workers and sessions. A missing function answers "not live" and
// "no session", as does a worker or session the owner does not know.
struct GrantScopeResolver {
    std::function<bool(const WorkerID&)> isWorkerLive;
    std::function<std::optional<WorkSessionID>(const WorkerID&)> sessionOfWorker;
    std::function<bool(const WorkSessionID&)> isSessionLive;

    // No worker and no session is live, and no worker has a session.
    [[nodiscard]] static GrantScopeResolver nothingLive();

    [[nodiscard]] bool workerIsLive(const WorkerID& worker) const;
    [[nodiscard]] std::optional<WorkSessionID> sessionOf(const WorkerID& worker) const;
    [[nodiscard]] bool sessionIsLive(const WorkSessionID& session) const;
};

struct ApprovalGrant {
    using GrantScope = ApprovalDecision::GrantScope;

    QUuid id;
    GrantScope scope = GrantScope::worker;
    // The worker whose request minted the grant.
    WorkerID workerID;
    // Set only for a session-scoped grant.
    std::optional<WorkSessionID> sessionID;
    QString actionShapeKey;
    // The highest risk the grant covers: the risk of the request it was minted from.
    RiskLevel ceiling = RiskLevel::safe;
    Date mintedAt;
    QUuid mintedFromRequestID;
    QString mintedFromTitle;

    // Scope worker: the grant's worker. Scope session: a worker currently in the grant's session.
    [[nodiscard]] bool scopeCovers(const WorkerID& worker, const GrantScopeResolver& resolver) const;
    // Same shape, risk not above the ceiling, worker in scope, scope still live.
    [[nodiscard]] bool covers(const QString& shapeKey, RiskLevel risk, const WorkerID& worker,
                              const GrantScopeResolver& resolver) const;
    // "auto-approved by worker grant <id>, minted <UTC time> from “<title>”".
    [[nodiscard]] QString note() const;

    QUILLMAR_RECORD_FIELDS(ApprovalGrant, id, scope, workerID, sessionID, actionShapeKey, ceiling, mintedAt,
                           mintedFromRequestID, mintedFromTitle)
};

struct ApprovalGrantStore {
    using GrantScope = ApprovalDecision::GrantScope;

    QUILLMAR_NESTED_ENUM(MintRefusal, criticalIsUngrantable, biometricsAreAlwaysPerAct, actionIsIndescribable,
                         noSessionToScopeTo, scopeIsNotLive)

    struct MintOutcome {
        using Value = std::variant<ApprovalGrant, MintRefusal>;
        Value value;

        // Out of line (ApprovalGrantStore.cpp): copying, moving or destroying the variant
        // builds a chain per case, which every includer of the store would otherwise build.
        MintOutcome();
        MintOutcome(Value value) noexcept; // NOLINT: a case is an outcome
        MintOutcome(const MintOutcome& other);
        MintOutcome(MintOutcome&& other) noexcept;
        MintOutcome& operator=(const MintOutcome& other);
        MintOutcome& operator=(MintOutcome&& other) noexcept;
        ~MintOutcome();

        [[nodiscard]] static MintOutcome minted(ApprovalGrant grant);
        [[nodiscard]] static MintOutcome refused(MintRefusal refusal);
        [[nodiscard]] std::optional<ApprovalGrant> grant() const;
        [[nodiscard]] std::optional<MintRefusal> refusal() const;

        QUILLMAR_RECORD_FIELDS(MintOutcome, value)
    };

    struct MatchOutcome {
        QUILLMAR_NESTED_ENUM(Kind, matched, noMatch, ambiguous)

        Kind kind = Kind::noMatch;
        // Set only for `matched`.
        std::optional<ApprovalGrant> matchedGrant;

        [[nodiscard]] static MatchOutcome matched(ApprovalGrant grant) { return {Kind::matched, std::move(grant)}; }
        [[nodiscard]] static MatchOutcome noMatch() { return {Kind::noMatch, std::nullopt}; }
        [[nodiscard]] static MatchOutcome ambiguous() { return {Kind::ambiguous, std::nullopt}; }
        [[nodiscard]] std::optional<ApprovalGrant> grant() const { return matchedGrant; }

        QUILLMAR_RECORD_FIELDS(MatchOutcome, kind, matchedGrant)
    };

    QMap<QUuid, ApprovalGrant> grants;

    // What the material alone forbids: critical, then Face ID, then no concrete action.
    [[nodiscard]] static std::optional<MintRefusal> intrinsicRefusal(const ApprovalActionMaterial& material);
    [[nodiscard]] static bool isGrantable(const ApprovalActionMaterial& material);

    // Stores and returns a new grant, or says why not. Grants already stored play no part, so
    // minting the same action twice makes later matches ambiguous.
    MintOutcome mint(GrantScope scope, const ApprovalRequest& request, const ApprovalActionMaterial& material,
                     const GrantScopeResolver& resolver, Date now, const QUuid& id);
    // The one live grant covering the request, `ambiguous` for several, `noMatch` for none.
    [[nodiscard]] MatchOutcome match(const ApprovalRequest& request, const ApprovalActionMaterial& material,
                                     const GrantScopeResolver& resolver) const;

    // Oldest first, ties by id text.
    [[nodiscard]] QList<ApprovalGrant> all() const;

    // Every grant the worker minted, whatever its scope; the removed grants by id text.
    QList<ApprovalGrant> revokeAllForWorker(const WorkerID& worker);
    QList<ApprovalGrant> revokeGrantsOfWorker(const WorkerID& worker) { return revokeAllForWorker(worker); }
    // Every grant scoped to the session; the removed grants by id text.
    QList<ApprovalGrant> revokeAllForSession(const WorkSessionID& session);
    QList<ApprovalGrant> revokeGrantsOfSession(const WorkSessionID& session) { return revokeAllForSession(session); }
    std::optional<ApprovalGrant> revoke(const QUuid& id);
    void revokeAll();
    void removeAll() { revokeAll(); }

    QUILLMAR_RECORD_FIELDS(ApprovalGrantStore, grants)
};

} // namespace quillmar::policy
