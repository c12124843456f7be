#pragma once
// The runtime's policy engine and standing approval grants. Main thread only. Neither value
// is compared on assignment: every write announces a change, as the engine and the grant
// store are replaced as wholes by the policy and approval operations.

#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Policy/ApprovalGrantStore.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include <QObject>
#include <QStringList>

namespace quillmar::runtime {

class FleetService;

class ApprovalService final : public QObject, public IApprovalGrants {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Grant scope: the workers and sessions a grant's scope is judged against.
        LateBound<FleetService> fleet{QStringLiteral("ApprovalService.fleet")};
    };

    // Starts with the built-in rules at version 1 and no grants.
    explicit ApprovalService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const { return unboundNames(m_deps.fleet); }

    [[nodiscard]] const policy::PolicyEngine& policy() const { return m_policy.get(); }
    void setPolicy(policy::PolicyEngine engine) { m_policy.set(std::move(engine)); }
    [[nodiscard]] const policy::ApprovalGrantStore& grantStore() const { return m_grantStore.get(); }
    void setGrantStore(policy::ApprovalGrantStore store) { m_grantStore.set(std::move(store)); }
    template <typename Edit>
    void editGrantStore(Edit&& edit) { m_grantStore.edit(std::forward<Edit>(edit)); }

    // --- Grant scope (GrantScope.cpp). The scope lookups the grant store mints and matches
    // against, over copies taken now of the listed workers, their sessions and the active
    // sessions: the resolver never reads the fleet later.
    [[nodiscard]] policy::GrantScopeResolver activeSessionByWorker() const;
    // Revocation of standing grants: the grants the worker minted, or those scoped to the
    // session, in one announced change; a revocation of any is logged with its count.
    QList<policy::ApprovalGrant> revokeWorkerGrants(const WorkerID& worker);
    QList<policy::ApprovalGrant> revokeGrantsOfSession(const WorkSessionID& session);
    QCoro::Task<void> revokeSessionGrants(WorkSessionID session) override;

Q_SIGNALS:
    void policyChanged();
    void grantStoreChanged();

private:
    Deps m_deps;
    TrackedRef<policy::PolicyEngine> m_policy;
    TrackedRef<policy::ApprovalGrantStore> m_grantStore{[this] { Q_EMIT grantStoreChanged(); }};
};

} // namespace quillmar::runtime
