#pragma once
// What the Policies panel and its rule editor read and ask for, and nothing else: the rules in
// force in the engine's order, announced when they change; the policy file's watch pass; the
// panel's whole list written back (every standing grant dropped, the file rewritten); and the
// verdict the rules in force give a command, for the editor's test (nothing recorded).
// `policiesSurface` is the hub's forwarder over its approvals service. Main thread only.

#include "models/Approvals/PolicyRule.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class CompanionRuntime;

class PoliciesSurface : public QObject {
    Q_OBJECT
public:
    struct Preview {
        PolicyVerdict verdict = PolicyVerdict::ask;
        std::optional<QString> matchedRuleLabel;
        friend bool operator==(const Preview&, const Preview&) = default;
    };

    using QObject::QObject;
    ~PoliciesSurface() override;

    [[nodiscard]] virtual QList<PolicyRule> rules() const = 0;
    // An outside edit of the policy file not read yet is read now.
    virtual void watchPolicyFile() = 0;
    virtual void replacePolicyRules(const QList<PolicyRule>& rules) = 0;
    [[nodiscard]] virtual Preview previewVerdict(const QString& command) const = 0;

Q_SIGNALS:
    void rulesChanged();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] PoliciesSurface* policiesSurface(CompanionRuntime& runtime, QObject* parent);

// What a Policies view is handed: a surface (the panel's own, handed on to its editor, or a
// test's recording one), or the hub itself, over which the view makes its own forwarder.
class PoliciesPort {
public:
    PoliciesPort(PoliciesSurface& surface) : m_surface(&surface) {}
    PoliciesPort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] PoliciesSurface& open(QObject* owner) const;

private:
    PoliciesSurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
