/*
 * Wraps a policy engine with the arrival time of its rules, and turns the engine's verdict into
 * refuse, allow or ask for one recipient. The factories pick the rules and decide whether there is
 * an arrival time at all; freshness measures its age against the ttl. disposition lets questions
 * and refusals through for either recipient, and puts an approval to the freshness and
 * explicit-rule tests unless the recipient is the Mac. The caller passes in the current time, so
 * no clock is read here.
 */
#include "QuillmarCore/Policy/NarrowedPolicy.h"

#include <cmath>
#include <limits>

namespace quillmar::policy {

using Disposition = NarrowedPolicy::Disposition;
using Freshness = NarrowedPolicy::Freshness;

Disposition Disposition::refuse(std::optional<PolicyRule> rule)
{
    Disposition d;
    d.kind = Kind::refuse;
    d.rule = std::move(rule);
    return d;
}

Disposition Disposition::allow(std::optional<PolicyRule> rule)
{
    Disposition d;
    d.kind = Kind::allow;
    d.rule = std::move(rule);
    return d;
}

Disposition Disposition::ask(bool biometrics, AskReason because)
{
    Disposition d;
    d.kind = Kind::ask;
    d.biometrics = biometrics;
    d.because = because;
    return d;
}

std::optional<PolicyDecisionNote> Disposition::decisionNote() const
{
    std::optional<QString> label;
    if (rule)
        label = rule->label;
    switch (kind) {
    case Kind::refuse:
        return PolicyDecisionNote::autoRejected(label);
    case Kind::allow:
        return PolicyDecisionNote::autoApproved(label);
    case Kind::ask:
        return std::nullopt;
    }
    return std::nullopt;
}

bool operator==(const Disposition& a, const Disposition& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == Disposition::Kind::ask)
        return a.biometrics == b.biometrics && a.because == b.because;
    // Refuse and allow carry a rule as their payload, so the biometrics and because fields are
    // left out of the comparison.
    return a.rule == b.rule;
}

bool operator==(const Freshness& a, const Freshness& b)
{
    if (a.kind != b.kind)
        return false;
    // The age means nothing for never, so two such values are equal whatever age they hold.
    return a.kind == Freshness::Kind::never || a.age == b.age;
}

QString Freshness::label() const
{
    if (kind == Kind::never)
        return QStringLiteral("never received");
    const double rounded = std::round(age);
    // Ages beyond any real clock fall into the day bucket rather than overflowing.
    const std::int64_t s = rounded >= 9.0e15 ? std::int64_t(9.0e15) : std::int64_t(rounded);
    // Rounding comes before the bucket is chosen, and the divisions drop the remainder: 89.4 gives
    // "89s", 89.5 gives "1m", 5399 gives "89m", 5400 gives "1h" and 172800 gives "2d".
    if (s <= 89)
        return QString::number(std::max<std::int64_t>(s, 0)) + u's';
    if (s <= 5399)
        return QString::number(s / 60) + u'm';
    if (s < 172800)
        return QString::number(s / 3600) + u'h';
    return QString::number(s / 86400) + u'd';
}

NarrowedPolicy NarrowedPolicy::fromRules(const std::optional<QList<PolicyRule>>& rules, std::uint64_t version,
                                         std::optional<Date> receivedAt, PolicyRecipient recipient, double ttl)
{
    NarrowedPolicy policy;
    policy.recipient = recipient;
    policy.ttl = ttl;
    if (rules) {
        policy.engine = PolicyEngine(*rules, version);
        policy.snapshotAt = receivedAt;
    } else {
        // receivedAt is dropped on purpose here: with snapshotAt unset the freshness is never, so
        // a supervisor running on the built-in rules can refuse or ask but not approve.
        policy.engine = PolicyEngine(PolicyEngine::defaultRules(), 0);
    }
    return policy;
}

NarrowedPolicy NarrowedPolicy::fromSnapshot(const std::optional<PolicySnapshot>& snapshot,
                                            std::optional<Date> receivedAt, PolicyRecipient recipient, double ttl)
{
    if (!snapshot)
        return fromRules(std::nullopt, 0, receivedAt, recipient, ttl);
    return fromRules(snapshot->rules, snapshot->version, receivedAt, recipient, ttl);
}

Freshness NarrowedPolicy::freshness(Date now) const
{
    if (!snapshotAt)
        return {};
    const double elapsed = now.secondsSince(*snapshotAt);
    // A time that is not a number never counts as fresh.
    if (std::isnan(elapsed))
        return {Freshness::Kind::stale, std::numeric_limits<double>::infinity()};
    // An arrival time later than now, as after a clock change, counts as age 0 instead of a
    // negative age.
    const double age = std::max(0.0, elapsed);
    // The limit is inclusive: with the default ttl, an age of exactly 86400 seconds is still
    // fresh.
    return {age <= ttl ? Freshness::Kind::fresh : Freshness::Kind::stale, age};
}

bool NarrowedPolicy::isFresh(Date now) const { return freshness(now).isFresh(); }

Disposition NarrowedPolicy::disposition(const PolicyEngine::Action& action, int installsAutoApproved, Date now) const
{
    const PolicyEngine::Evaluation e = engine.evaluate(action, installsAutoApproved);
    switch (e.verdict) {
    case PolicyVerdict::ask:
    case PolicyVerdict::askWithBiometrics:
        return Disposition::ask(e.verdict == PolicyVerdict::askWithBiometrics, Disposition::AskReason::policySaysAsk);
    case PolicyVerdict::autoReject:
        return Disposition::refuse(e.matchedRule);
    case PolicyVerdict::autoApprove:
        break;
    }
    if (recipient == PolicyRecipient::mac)
        return Disposition::allow(e.matchedRule);
    // Tested before the rule check, so an approval that fails both tests reports snapshotStale.
    if (!isFresh(now))
        return Disposition::ask(false, Disposition::AskReason::snapshotStale);
    // An approval that came from the risk ladder, such as a read no rule matched, becomes a
    // question for the supervisor.
    if (e.reason != PolicyEngine::Reason::matchedRule || !e.matchedRule)
        return Disposition::ask(false, Disposition::AskReason::noExplicitRule);
    return Disposition::allow(e.matchedRule);
}

} // namespace quillmar::policy
