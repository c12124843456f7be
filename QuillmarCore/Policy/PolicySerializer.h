#pragma once
// Writes rules back as a policy file: the header, then one directive a line, each keeping the
// rule's verdict and one target from its matcher.
//
// A file keeps less than a rule holds (no label, worker, enabled flag, and one matcher field),
// so an approving rule is written only when reading its line back gives the very same
// conditions: otherwise a save and a reload would approve more than before. Such a rule, and
// any rule whose target would hold a line break (and so spill a line of its own into the
// file), is left out, logged and reported. Refusing and asking rules are written as they are.
//
// Pure functions over constant texts, callable from any thread.

#include "models/Approvals/PolicyRule.h"

#include <QList>
#include <QString>

namespace quillmar::policy {

class PolicySerializer {
public:
    // Constant, usable during static initialisation.
    static const QStringView header;

    struct Serialized {
        QString text;
        // The rules not written, in order.
        QList<PolicyRule> leftOut;
    };

    [[nodiscard]] static QString serialize(const QList<PolicyRule>& rules);
    [[nodiscard]] static Serialized serializeReporting(const QList<PolicyRule>& rules);

    [[nodiscard]] static QString verb(PolicyVerdict verdict);
    [[nodiscard]] static QString target(const PolicyRule::Matcher& matcher);
    [[nodiscard]] static QString riskClassWord(RiskClass riskClass);
};

} // namespace quillmar::policy
