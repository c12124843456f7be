#pragma once
// The policy as a second decision-maker applies it from a copy of the rules that may have gone
// out of date (the headless supervisor): it refuses by the same floor and rules as the Mac,
// approves on its own only when an explicit rule approves and its copy is fresh, and asks the
// user about everything else. For the Mac itself the engine's verdict stands unchanged.
// A value built for a decision or a few; it changes nothing.

#include "QuillmarCore/Policy/PolicyEngine.h"

#include "models/Approvals/PolicySnapshot.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Date.h"

#include <optional>

namespace quillmar::policy {

QUILLMAR_ENUM(PolicyRecipient, mac, supervisor)

struct NarrowedPolicy {
    static constexpr double defaultTTL = 86400;

    struct Disposition {
        QUILLMAR_NESTED_ENUM(Kind, refuse, allow, ask)
        QUILLMAR_NESTED_ENUM(AskReason, policySaysAsk, snapshotStale, noExplicitRule)

        Kind kind = Kind::ask;
        // The rule that refused or approved (refuse and allow).
        std::optional<PolicyRule> rule;
        // Face ID is required (ask).
        bool biometrics = false;
        AskReason because = AskReason::policySaysAsk;

        [[nodiscard]] static Disposition refuse(std::optional<PolicyRule> rule);
        [[nodiscard]] static Disposition allow(std::optional<PolicyRule> rule);
        [[nodiscard]] static Disposition ask(bool biometrics, AskReason because);

        // The note recorded for a decision taken without the user; none for a question.
        [[nodiscard]] std::optional<PolicyDecisionNote> decisionNote() const;

        // Equal when the cases and their payloads are equal.
        friend bool operator==(const Disposition& a, const Disposition& b);
    };

    struct Freshness {
        QUILLMAR_NESTED_ENUM(Kind, fresh, stale, never)

        Kind kind = Kind::never;
        // Seconds since the snapshot arrived (fresh and stale).
        double age = 0;

        [[nodiscard]] bool isFresh() const { return kind == Kind::fresh; }
        // "never received", or the age as "42s", "5m", "3h", "2d".
        [[nodiscard]] QString label() const;

        friend bool operator==(const Freshness& a, const Freshness& b);
    };

    PolicyRecipient recipient = PolicyRecipient::supervisor;
    PolicyEngine engine;
    std::optional<Date> snapshotAt;
    double ttl = defaultTTL;

    // From a received copy of the rules. Without one, the built-in rules at version 0 and no
    // snapshot time, whatever time was given.
    [[nodiscard]] static NarrowedPolicy fromRules(const std::optional<QList<PolicyRule>>& rules, std::uint64_t version,
                                                  std::optional<Date> receivedAt, PolicyRecipient recipient,
                                                  double ttl = defaultTTL);
    // From the policy snapshot received; its source path is not used.
    [[nodiscard]] static NarrowedPolicy fromSnapshot(const std::optional<PolicySnapshot>& snapshot,
                                                     std::optional<Date> receivedAt, PolicyRecipient recipient,
                                                     double ttl = defaultTTL);

    [[nodiscard]] Freshness freshness(Date now) const;
    [[nodiscard]] bool isFresh(Date now) const;
    [[nodiscard]] Disposition disposition(const PolicyEngine::Action& action, int installsAutoApproved,
                                          Date now) const;
};

} // namespace quillmar::policy
