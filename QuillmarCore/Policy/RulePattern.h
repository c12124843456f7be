#pragma once
// A rule pattern compiled as the policy engine compiles it for matching (its options, its
// rewriting of ICU escapes, and the constructs rule patterns do not offer), for whoever must
// know beforehand whether a pattern will be applied as written: the rule editor refuses one
// that would not. A pattern that does not compile makes its rule fail closed (see
// `PolicyEngine::ruleFits`).
//
// Pure; callable from any thread (the compiled expressions are shared through `RegexCache`).

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace quillmar::policy {

struct RulePattern {
    std::optional<QRegularExpression> expression;
    // Why it cannot be applied; empty when it compiles.
    QString error;
    // Where in the pattern the error lies, when the compiler says.
    std::optional<qsizetype> errorOffset;
    [[nodiscard]] bool compiles() const { return expression.has_value(); }
};

// The one compilation the engine's matching uses (PolicyEngine.cpp).
[[nodiscard]] RulePattern compileRulePattern(const QString& pattern);

} // namespace quillmar::policy
