#pragma once
// Turns a resolved intent, which names its worker only as heard, into an intent bound to one
// real worker or one real pending approval, or into one short question, or into a sentence
// to speak back. A named worker is looked up by the wake-name resolver, then checked for an
// ambiguous prefix, then matched within one edit of its compact name. Where several workers
// or approvals could be meant it asks and never picks; approvals are offered newest first;
// resume only ever binds a paused worker; a free-form request never waits on a question.
// The validator keeps nothing between calls and reads its clock only to date a question.

#include "QuillmarVoice/Intents/PendingClarification.h"
#include "QuillmarVoice/Intents/ResolvedIntent.h"
#include "QuillmarVoice/Intents/ValidatedIntent.h"
#include "QuillmarVoice/Intents/ValidationContext.h"
#include "QuillmarVoice/Intents/ValidationOutcome.h"
#include "QuillmarVoice/Intents/VoiceRouteClassifier.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::voice {

class IntentValidator {
public:
    explicit IntentValidator(const Clock& clock) : m_clock(&clock) {}

    WakeNameResolver wakeResolver;

    [[nodiscard]] ValidationOutcome validate(const ResolvedIntent& intent, const ValidationContext& context) const;

    // Completes the intent a question was asked for with the option the speaker chose. None
    // where the option cannot complete it: a worker-only option for an approval, an approval
    // that is no longer pending or belongs to another worker, an intent with nothing to bind.
    [[nodiscard]] std::optional<ValidatedIntent> bind(const ResolvedIntent& intent,
                                                      const PendingClarification::Option& choosing,
                                                      const ValidationContext& context) const;

    // The reply to an open question, at `now`: none once the question has lapsed (the reply is
    // then an utterance of its own, to be resolved afresh) or when it designates no option.
    [[nodiscard]] std::optional<ValidatedIntent> complete(const PendingClarification& clarification,
                                                          const QString& reply, const ValidationContext& context,
                                                          Date now) const;

    // The name folded and trimmed, with every space separator and tab inside removed too.
    [[nodiscard]] static QString compactForm(const QString& name);
    // The edit distance between the two texts' characters, counted up to 2: any greater
    // distance is reported as 2.
    [[nodiscard]] static int editDistance(const QString& a, const QString& b);
    // The workers whose compact wake name or display name is within one edit of the compact
    // spoken name, in list order; none for a compact spoken name under two characters.
    [[nodiscard]] static QList<Worker> fuzzyMatches(const QString& spokenName, const QList<Worker>& workers);

private:
    struct WorkerResolution;
    struct TargetResolution;

    [[nodiscard]] WorkerResolution resolveWorker(const QString& spokenName, const QList<Worker>& workers) const;
    [[nodiscard]] TargetResolution resolveTarget(const ResolvedIntent& intent, const ValidationContext& context) const;
    [[nodiscard]] ValidationOutcome validateApproval(const ResolvedIntent& intent, ApprovalDecision::Verdict verdict,
                                                     const ValidationContext& context) const;
    [[nodiscard]] ValidationOutcome validateResume(const ResolvedIntent& intent, const ValidationContext& context) const;
    [[nodiscard]] ValidationOutcome ask(const ResolvedIntent& intent, QString question,
                                        QList<PendingClarification::Option> options) const;

    const Clock* m_clock;
};

} // namespace quillmar::voice
