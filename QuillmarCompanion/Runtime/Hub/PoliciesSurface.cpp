/*
 * Connects the Policies panel and its rule editor to the hub's approvals service. Reads and acts
 * are passed straight through with no copy of the rules kept here, so the panel sees the engine's
 * current list on each call. Changes come back as rulesChanged, relayed from the approvals
 * service.
 */
#include "QuillmarCompanion/Runtime/Hub/PoliciesSurface.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCore/Policy/PolicyEngine.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// Every read and act goes to the hub's approvals; once the hub is gone there are no rules, the
// test asks, and an act does nothing.
class RuntimePoliciesSurface final : public PoliciesSurface {
public:
    RuntimePoliciesSurface(CompanionRuntime& runtime, QObject* parent) : PoliciesSurface(parent), m_runtime(&runtime)
    {
        connect(&runtime.approvals(), &ApprovalService::policyChanged, this, &PoliciesSurface::rulesChanged);
    }

    QList<PolicyRule> rules() const override
    {
        return m_runtime ? m_runtime->approvals().policy().rules() : QList<PolicyRule>{};
    }
    void watchPolicyFile() override
    {
        if (m_runtime)
            m_runtime->approvals().watchPolicyFile();
    }
    void replacePolicyRules(const QList<PolicyRule>& rules) override
    {
        // Nothing is emitted here: rulesChanged follows only when the approvals service reports
        // policyChanged.
        if (m_runtime)
            m_runtime->approvals().replacePolicyRules(rules);
    }
    Preview previewVerdict(const QString& command) const override
    {
        if (!m_runtime)
            return {};
        const ApprovalService::PolicyPreview preview = m_runtime->approvals().previewPolicyVerdict(command);
        // Repacked into the surface's own type, so that the header needs no approvals service
        // include.
        return {preview.verdict, preview.matchedRuleLabel};
    }

private:
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

PoliciesSurface::~PoliciesSurface() = default;

PoliciesSurface* policiesSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimePoliciesSurface(runtime, parent);
}

PoliciesSurface& PoliciesPort::open(QObject* owner) const
{
    // A handed-in surface is returned as it is and `owner` is then unused; only a forwarder made
    // here becomes its child.
    return m_surface ? *m_surface : *policiesSurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_PoliciesSurface.cpp"
