#pragma once
// The Policies panel's rule cards as rows: each rule with its place in the engine's order, its
// origin and whether it can move up or down. A rule edited, moved or given a new verdict is one
// `dataChanged` for each row it changes (a move changes the two rows it swaps), a rule added one
// inserted row, a rule deleted one removed row. The display role is the rule's label. Main
// thread only.

#include "QuillmarCompanion/Views/Policies/RuleCard.h"
#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Approvals/PolicyRule.h"

#include <QUuid>

#include <functional>

namespace quillmar::policyviews {

struct PolicyRuleEntry {
    PolicyRule rule;
    int order = 0;
    RuleSource source = RuleSource::other;
    bool canMoveUp = false;
    bool canMoveDown = false;
    friend bool operator==(const PolicyRuleEntry&, const PolicyRuleEntry&) = default;
};

class PolicyRulesModel final : public workerviews::KeyedListModel<PolicyRuleEntry, QUuid> {
public:
    explicit PolicyRulesModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

    // The rows of these rules in the engine's order, `sourceOf` naming each one's origin.
    [[nodiscard]] static QList<PolicyRuleEntry> entries(const QList<PolicyRule>& rules,
                                                        const std::function<RuleSource(const PolicyRule&)>& sourceOf)
    {
        QList<PolicyRuleEntry> out;
        const qsizetype n = rules.size();
        out.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            out.append(PolicyRuleEntry{rules[i], int(i + 1), sourceOf(rules[i]), i > 0, i < n - 1});
        return out;
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
            return {};
        return at(index.row()).rule.label;
    }

protected:
    [[nodiscard]] QUuid keyOf(const PolicyRuleEntry& entry) const override { return entry.rule.id; }
};

} // namespace quillmar::policyviews
