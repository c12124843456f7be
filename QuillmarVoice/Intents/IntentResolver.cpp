/*
 * Resolves a transcript either by asking a list of resolvers in turn or by translating the quick
 * command parser's reading into an intent. The chain passes on the first answer that is not
 * unclear, so the order of its list decides which resolver has precedence. The rule-based resolver
 * does its work synchronously and offers the same result through the awaitable interface, which
 * lets it be a member of a chain.
 */
#include "QuillmarVoice/Intents/IntentResolver.h"

namespace quillmar::voice {

namespace {

// The chain's last resort, used when its list is empty or each member failed.
ResolutionResult unclearFromRuleTable()
{
    return ResolutionResult{ResolvedIntent::unclear(), ResolverSource::ruleTable, std::nullopt};
}

// The wake name is taken over as it is; only its absence means that no worker was named.
std::optional<WorkerRef> named(const std::optional<QString>& wakeName)
{
    if (!wakeName)
        return std::nullopt;
    return WorkerRef{*wakeName};
}

ResolvedIntent commandIntent(QuickCommandKind kind, std::optional<WorkerRef> worker)
{
    switch (kind) {
    case QuickCommandKind::status:
        return {ResolvedIntent::Status{std::move(worker)}};
    case QuickCommandKind::pause:
        return {ResolvedIntent::Pause{std::move(worker)}};
    case QuickCommandKind::resume:
        return {ResolvedIntent::Resume{std::move(worker)}};
    case QuickCommandKind::retry:
        return {ResolvedIntent::Retry{std::move(worker)}};
    case QuickCommandKind::stop:
        return {ResolvedIntent::Stop{std::move(worker)}};
    case QuickCommandKind::summarize:
        return {ResolvedIntent::Summarize{std::move(worker)}};
    case QuickCommandKind::why:
        return {ResolvedIntent::Why{std::move(worker)}};
    }
    // The switch has no default, so a compiler can warn about a kind added without a case; a value
    // outside the enum ends here.
    return ResolvedIntent::unsupported();
}

} // namespace

QCoro::Task<ResolutionResult> ResolverChain::resolve(QString transcript, QList<WorkerSummary> workers,
                                                     VoiceContext context) const
{
    // Copied: the chain may be released while a member is awaited.
    const QList<std::shared_ptr<const IntentResolver>> resolvers = m_resolvers;
    std::optional<ResolutionResult> remembered;
    for (const std::shared_ptr<const IntentResolver>& resolver : resolvers) {
        std::optional<ResolutionResult> answer;
        try {
            answer = co_await resolver->resolve(transcript, workers, context);
        } catch (...) {
            continue;
        }
        // Freeform and unsupported also count as understood and end the chain. Members placed
        // after a rule-based resolver are therefore asked only if it throws.
        if (!answer->intent.is<ResolvedIntent::Unclear>())
            co_return std::move(*answer);
        remembered = std::move(answer);
    }
    co_return remembered ? std::move(*remembered) : unclearFromRuleTable();
}

QCoro::Task<ResolutionResult> RuleBasedResolver::resolve(QString transcript, QList<WorkerSummary>, VoiceContext) const
{
    // Nothing is awaited: the one-argument overload does the work, and this coroutine only wraps
    // its result.
    co_return resolve(transcript);
}

ResolutionResult RuleBasedResolver::resolve(const QString& transcript) const
{
    return ResolutionResult{intent(m_parser.parse(transcript)), ResolverSource::ruleTable, std::nullopt};
}

ResolvedIntent RuleBasedResolver::intent(const ParsedUtterance& parsed)
{
    return std::visit(
        [](const auto& reading) -> ResolvedIntent {
            using Reading = std::decay_t<decltype(reading)>;
            if constexpr (std::is_same_v<Reading, ParsedUtterance::Command>) {
                return commandIntent(reading.kind, named(reading.wakeName));
            } else if constexpr (std::is_same_v<Reading, ParsedUtterance::Approval>) {
                if (reading.verdict == ApprovalDecision::Verdict::approve)
                    return {ResolvedIntent::Approve{named(reading.wakeName)}};
                if (reading.verdict == ApprovalDecision::Verdict::reject)
                    return {ResolvedIntent::Reject{named(reading.wakeName)}};
                return ResolvedIntent::unsupported();
            } else if constexpr (std::is_same_v<Reading, ParsedUtterance::KeepLocal>) {
                return {ResolvedIntent::KeepLocal{named(reading.wakeName)}};
            } else {
                // Handles whichever readings are left, so a new alternative without a text and a
                // wake name fails to compile here.
                return ResolvedIntent::freeform(reading.text, named(reading.wakeName));
            }
        },
        parsed.value);
}

} // namespace quillmar::voice
