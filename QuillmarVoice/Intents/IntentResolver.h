#pragma once
// The resolvers that read an utterance: one interface they share, the chain that asks a list
// of them in turn and stops at the first that understood, and the rule-based resolver over the
// quick command parser (instant, local, closed vocabulary; it understands every transcript).

#include "QuillmarVoice/Intents/QuickCommandParser.h"
#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <memory>

namespace quillmar::voice {

class IntentResolver {
public:
    virtual ~IntentResolver() = default;
    // May fail. Every resolver of a chain receives the same arguments.
    [[nodiscard]] virtual QCoro::Task<ResolutionResult> resolve(QString transcript, QList<WorkerSummary> workers,
                                                                VoiceContext context) const = 0;
};

// Asks its resolvers one after the other, in list order: the first answer other than
// `unclear` is returned unchanged; a member that fails is skipped without a word; an
// `unclear` answer is kept (the latest wins) while the next is asked. With no answer at all,
// `unclear` from the rule table. The confidence plays no part. Never fails.
class ResolverChain final : public IntentResolver {
public:
    explicit ResolverChain(QList<std::shared_ptr<const IntentResolver>> resolvers) : m_resolvers(std::move(resolvers)) {}

    [[nodiscard]] const QList<std::shared_ptr<const IntentResolver>>& resolvers() const { return m_resolvers; }
    [[nodiscard]] QCoro::Task<ResolutionResult> resolve(QString transcript, QList<WorkerSummary> workers,
                                                        VoiceContext context) const override;

private:
    QList<std::shared_ptr<const IntentResolver>> m_resolvers;
};

// The parser's reading as an intent from the rule table, without confidence. Reads only the
// transcript, never fails, never answers `unclear`.
class RuleBasedResolver final : public IntentResolver {
public:
    explicit RuleBasedResolver(QuickCommandParser parser = {}) : m_parser(parser) {}

    [[nodiscard]] const QuickCommandParser& parser() const { return m_parser; }
    [[nodiscard]] QCoro::Task<ResolutionResult> resolve(QString transcript, QList<WorkerSummary> workers,
                                                        VoiceContext context) const override;
    [[nodiscard]] ResolutionResult resolve(const QString& transcript) const;

    // A wake name becomes the intent's worker; the verdicts the parser never gives (later,
    // ask why, pause the worker) are `unsupported`.
    [[nodiscard]] static ResolvedIntent intent(const ParsedUtterance& parsed);

private:
    QuickCommandParser m_parser;
};

} // namespace quillmar::voice
