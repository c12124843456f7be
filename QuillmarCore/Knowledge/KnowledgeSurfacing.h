#pragma once
// Stored texts turned into what the phone's knowledge pages show: a page's title, time and
// body, the policy section of an AGENTS.md, and the words a policy rule is shown with.
// Pure functions.

#include "models/Approvals/PolicyRule.h"
#include "models/Foundation/Date.h"

#include <QString>

#include <optional>

namespace quillmar::knowledge {

class KnowledgeSurfacing {
public:
    struct Page {
        QString title;
        QString markdown;
        std::optional<Date> updatedAt;
    };

    // A QKF page: its non-empty "title" (else the fallback), its body trimmed and its
    // "timestamp"; any other text: the fallback title and the whole text trimmed.
    [[nodiscard]] static Page parsePage(const QString& text, const QString& fallbackTitle);
    // A line starting with "#" whose heading text, in lower case, names the Quillmar policy or
    // supervision.
    [[nodiscard]] static bool isPolicyHeading(const QString& line);
    // From the first policy heading up to the next heading of any depth, trimmed.
    [[nodiscard]] static std::optional<QString> policySection(const QString& text);
    // "Auto-approve", "Block", "Ask first", "Confirm on the phone".
    [[nodiscard]] static QString verdictWord(PolicyVerdict verdict);
    // "<kind> actions", the command pattern between backquotes, or "any action".
    [[nodiscard]] static QString matcherPhrase(const PolicyRule::Matcher& matcher);
};

} // namespace quillmar::knowledge
