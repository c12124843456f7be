/*
 * Binds a resolved intent to real IDs, or returns a question with its options or a failure
 * sentence. validate() branches on the intent's case: approvals and resume follow rules of their
 * own, unsupported and unclear cases fail at once, a free-form request binds with or without a
 * worker, and the rest share resolveTarget(). After a question, complete() checks its expiry,
 * matches the reply to an option and passes the stored intent to bind(), which builds the result
 * directly without going through validate() again. The context arrives with each call, so an
 * approval is checked against what is pending when the answer comes.
 */
#include "QuillmarVoice/Intents/IntentValidator.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <algorithm>
#include <type_traits>

namespace quillmar::voice {

using namespace Qt::StringLiterals;
using Option = PendingClarification::Option;
using Verdict = ApprovalDecision::Verdict;

// Result of looking up a spoken name. The list is empty for `notFound`, so callers check the kind
// before they take the front element.
struct IntentValidator::WorkerResolution {
    enum class Kind { unique, ambiguous, notFound };
    Kind kind = Kind::notFound;
    // One worker for `unique`, two or more in list order for `ambiguous`.
    QList<Worker> workers;
};

// One of the two members is always set. Callers dereference `needsAnswer` unchecked once `bound`
// turns out empty, so any new return in resolveTarget() must fill one of them.
struct IntentValidator::TargetResolution {
    std::optional<Worker> bound;
    // A question or a failure, when nothing is bound.
    std::optional<ValidationOutcome> needsAnswer;
};

namespace {

const QString kWhichWorker = QStringLiteral("Which worker?");
const QString kNoWorkers = QStringLiteral("No workers are available.");
const QString kNothingPaused = QStringLiteral("Nothing is paused right now.");

// The quick command of a command case; none for the other cases.
template <typename Case>
std::optional<QuickCommandKind> commandKind()
{
    // The branch is chosen at compile time from the case's type. A command case without a branch
    // here yields nullopt, which validate() dereferences unchecked at its end, so a new command
    // case needs its own line.
    if constexpr (std::is_same_v<Case, ResolvedIntent::Pause>)
        return QuickCommandKind::pause;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Resume>)
        return QuickCommandKind::resume;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Stop>)
        return QuickCommandKind::stop;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Retry>)
        return QuickCommandKind::retry;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Status>)
        return QuickCommandKind::status;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Summarize>)
        return QuickCommandKind::summarize;
    else if constexpr (std::is_same_v<Case, ResolvedIntent::Why>)
        return QuickCommandKind::why;
    else
        return std::nullopt;
}

std::optional<QuickCommandKind> commandKindOf(const ResolvedIntent& intent)
{
    // The decay strips const and the reference from the payload's type; without it no comparison
    // in commandKind() would hold.
    return std::visit([](const auto& payload) { return commandKind<std::decay_t<decltype(payload)>>(); },
                      intent.value);
}

std::optional<QString> spokenNameOf(const ResolvedIntent& intent)
{
    // Nullopt means that nobody was named. That is what sends resolveTarget() on to the active
    // worker and validateApproval() to the requests of all workers.
    if (auto worker = intent.worker())
        return worker->spokenName;
    return std::nullopt;
}

// The pointer refers into the caller's list and holds only while that list lives unchanged. Null
// covers both a missing ID and an ID that is not in the list, so an active worker that has gone
// counts as no active worker.
const Worker* workerWithID(const QList<Worker>& workers, const std::optional<WorkerID>& id)
{
    if (!id)
        return nullptr;
    const auto found = std::find_if(workers.begin(), workers.end(), [&](const Worker& w) { return w.id == *id; });
    return found == workers.end() ? nullptr : &*found;
}

Option workerOption(const Worker& worker)
{
    // The approval ID stays empty, so the option is identified by its worker.
    return Option{worker.id, worker.name, std::nullopt};
}

QList<Option> workerOptions(const QList<Worker>& workers)
{
    QList<Option> options;
    options.reserve(workers.size());
    for (const Worker& worker : workers)
        options.append(workerOption(worker));
    return options;
}

QList<Option> approvalOptions(const QList<ApprovalRequest>& requests, const QList<Worker>& workers)
{
    QList<Option> options;
    options.reserve(requests.size());
    for (const ApprovalRequest& request : requests) {
        const Worker* worker = workerWithID(workers, request.workerID);
        // A request may outlast its worker's place in the list; it is still offered, under a
        // generic name. The label starts with the name because matchedOption() compares answers
        // with the start of a label.
        const QString name = worker ? worker->name : QStringLiteral("worker");
        options.append(Option{request.workerID, name + u" \u2014 "_s + request.title, request.id});
    }
    return options;
}

// Later `createdAt` first; equal moments keep their order in the list.
QList<ApprovalRequest> newestFirst(QList<ApprovalRequest> requests)
{
    // The list was taken by value, so sorting it leaves the context's own order untouched.
    std::stable_sort(requests.begin(), requests.end(),
                     [](const ApprovalRequest& a, const ApprovalRequest& b) { return a.createdAt > b.createdAt; });
    return requests;
}

// Both validate() and bind() build approvals here, so the worker and the biometric flag come from
// the request itself on either path.
ValidatedIntent approvalOf(const ApprovalRequest& request, Verdict verdict)
{
    return {ValidatedIntent::Approval{request.id, request.workerID, verdict, request.requiresBiometrics}};
}

QList<Worker> pausedWorkers(const QList<Worker>& workers)
{
    QList<Worker> paused;
    for (const Worker& worker : workers) {
        if (worker.status == WorkerStatus::paused)
            paused.append(worker);
    }
    return paused;
}

ValidatedIntent resumeOf(const Worker& worker)
{
    return {ValidatedIntent::Command{QuickCommandKind::resume, worker.id}};
}

} // namespace

QString IntentValidator::compactForm(const QString& name)
{
    // Inner spaces go because speech may split a name: "blue jay" then equals "bluejay", where the
    // space would otherwise use up the one edit that fuzzyMatches() allows.
    QString compact = WakeNameResolver::normalised(name);
    // A tab is a control character and not a space separator, so it has to be named apart; the
    // category covers the no-break space as well.
    compact.removeIf([](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
    return compact;
}

// Counts insertions, removals and replacements, so two swapped neighbours cost two: "ab" against
// "ba" gives 2. The views in both lists point into `a` and `b`, which outlive them here.
int IntentValidator::editDistance(const QString& a, const QString& b)
{
    const QList<QStringView> left = text::characters(a);
    const QList<QStringView> right = text::characters(b);
    // Each edit changes the length by at most one, so a difference of two or more already settles
    // the answer without a table.
    if (std::abs(left.size() - right.size()) > 1)
        return 2;
    // One row of the distance table at a time; every entry is kept at most 2.
    QList<int> previous(right.size() + 1);
    // Reaching the first j characters from an empty text takes j insertions; for four characters
    // the capped row is 0, 1, 2, 2, 2.
    for (qsizetype j = 0; j <= right.size(); ++j)
        previous[j] = static_cast<int>(std::min<qsizetype>(j, 2));
    QList<int> current(right.size() + 1);
    for (qsizetype i = 1; i <= left.size(); ++i) {
        current[0] = static_cast<int>(std::min<qsizetype>(i, 2));
        int rowMinimum = current[0];
        for (qsizetype j = 1; j <= right.size(); ++j) {
            const int replace = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
            // Takes the cheapest of replacing, removing and inserting. For "mat" against "cat" the
            // rows after the first are 1 1 2 2, then 2 2 1 2, then 2 2 2 1, and the last entry
            // gives distance 1.
            current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1, 2});
            rowMinimum = std::min(rowMinimum, current[j]);
        }
        // Later entries build on this row and never cost less than the entry they come from, so
        // once the whole row is at 2 the result cannot drop below it.
        if (rowMinimum > 1)
            return 2;
        std::swap(previous, current);
    }
    // The swap has left the last finished row in `previous`. With an empty left text the loop
    // never ran and this is still the starting row, which is right for that case too.
    return previous[right.size()];
}

QList<Worker> IntentValidator::fuzzyMatches(const QString& spokenName, const QList<Worker>& workers)
{
    const QString spoken = compactForm(spokenName);
    // One replacement turns any single character into any other, so a one-character name would
    // match unrelated workers; an empty one would match every one-character name.
    if (text::characterCount(spoken) < 2)
        return {};
    QList<Worker> candidates;
    for (const Worker& worker : workers) {
        // Either name is enough, and the single condition adds a worker once even when both names
        // match.
        if (editDistance(compactForm(worker.wakeName), spoken) <= 1 || editDistance(compactForm(worker.name), spoken) <= 1)
            candidates.append(worker);
    }
    return candidates;
}

IntentValidator::WorkerResolution IntentValidator::resolveWorker(const QString& spokenName,
                                                                 const QList<Worker>& workers) const
{
    using Kind = WorkerResolution::Kind;
    // A hit from the resolver ends the search, even if the spoken name is also a prefix of other
    // names.
    if (auto worker = wakeResolver.resolve(spokenName, workers))
        return {Kind::unique, {*worker}};
    const QString spoken = WakeNameResolver::normalised(spokenName);
    // An empty text is a prefix of every name, so without this check a blank name would make all
    // workers look like prefix matches.
    if (!spoken.isEmpty()) {
        QList<Worker> prefixed;
        for (const Worker& worker : workers) {
            if (beginsWithCharacters(WakeNameResolver::normalised(worker.wakeName), spoken)
                || beginsWithCharacters(WakeNameResolver::normalised(worker.name), spoken))
                prefixed.append(worker);
        }
        // A lone prefix match is not bound here. The search goes on to the fuzzy step, which can
        // still find nothing for a short fragment of a long name.
        if (prefixed.size() >= 2)
            return {Kind::ambiguous, prefixed};
    }
    QList<Worker> candidates = fuzzyMatches(spokenName, workers);
    if (candidates.isEmpty())
        return {Kind::notFound, {}};
    // The braces evaluate from left to right, so the size is read before the list is moved away. A
    // plain function call would not promise that order.
    return {candidates.size() == 1 ? Kind::unique : Kind::ambiguous, std::move(candidates)};
}

ValidationOutcome IntentValidator::ask(const ResolvedIntent& intent, QString question, QList<Option> options) const
{
    // The question keeps the whole intent, because bind() later needs its case and payload as well
    // as the chosen option. The expiry runs from the moment read here.
    return ValidationOutcome::clarify(PendingClarification{intent, std::move(question), std::move(options),
                                                           m_clock->now(), PendingClarification::defaultExpiry});
}

IntentValidator::TargetResolution IntentValidator::resolveTarget(const ResolvedIntent& intent,
                                                                 const ValidationContext& context) const
{
    const QList<Worker>& workers = context.workers;
    // A name that was heard but not found leads to a question over all workers and never falls
    // back to the active one; otherwise a command meant for one worker could reach another.
    if (const auto spoken = spokenNameOf(intent)) {
        const WorkerResolution found = resolveWorker(*spoken, workers);
        switch (found.kind) {
        case WorkerResolution::Kind::unique:
            return {found.workers.front(), std::nullopt};
        case WorkerResolution::Kind::ambiguous:
            return {std::nullopt, ask(intent, kWhichWorker, workerOptions(found.workers))};
        case WorkerResolution::Kind::notFound:
            break;
        }
        // With no workers a question would have no options to answer with, so this is a failure
        // instead.
        if (workers.isEmpty())
            return {std::nullopt, ValidationOutcome::failed(kNoWorkers)};
        return {std::nullopt, ask(intent, kWhichWorker, workerOptions(workers))};
    }
    // With no name spoken the active worker is taken without a question, however many others there
    // are.
    if (const Worker* active = workerWithID(workers, context.activeWorkerID))
        return {*active, std::nullopt};
    if (workers.isEmpty())
        return {std::nullopt, ValidationOutcome::failed(kNoWorkers)};
    // A sole worker leaves nothing to choose between, so it is bound even when it is not active.
    if (workers.size() == 1)
        return {workers.front(), std::nullopt};
    return {std::nullopt, ask(intent, kWhichWorker, workerOptions(workers))};
}

ValidationOutcome IntentValidator::validateApproval(const ResolvedIntent& intent, Verdict verdict,
                                                    const ValidationContext& context) const
{
    const QList<Worker>& workers = context.workers;
    // A named worker narrows the choice to its own requests. Requests of other workers are not
    // offered, even when this one has none.
    if (const auto spoken = spokenNameOf(intent)) {
        const WorkerResolution found = resolveWorker(*spoken, workers);
        if (found.kind == WorkerResolution::Kind::ambiguous)
            return ask(intent, kWhichWorker, workerOptions(found.workers));
        if (found.kind == WorkerResolution::Kind::notFound) {
            if (workers.isEmpty())
                return ValidationOutcome::failed(kNoWorkers);
            return ask(intent, kWhichWorker, workerOptions(workers));
        }
        // The reference points into `found`, which lives to the end of this block.
        const Worker& worker = found.workers.front();
        QList<ApprovalRequest> own;
        for (const ApprovalRequest& request : context.pendingApprovals) {
            if (request.workerID == worker.id)
                own.append(request);
        }
        own = newestFirst(std::move(own));
        if (own.isEmpty())
            return ValidationOutcome::failed(u"No pending approval for "_s + worker.name + u'.');
        if (own.size() == 1)
            return ValidationOutcome::bound(approvalOf(own.front(), verdict));
        return ask(intent, u"Which approval for "_s + worker.name + u'?', approvalOptions(own, workers));
    }
    // With no name spoken the active worker plays no part: the requests of all workers count, and
    // the verdict binds at once only if there is exactly one.
    const QList<ApprovalRequest> all = newestFirst(context.pendingApprovals);
    if (all.isEmpty())
        return ValidationOutcome::failed(u"No pending approval to "_s + rawValue(verdict) + u'.');
    if (all.size() == 1)
        return ValidationOutcome::bound(approvalOf(all.front(), verdict));
    return ask(intent, QStringLiteral("Which approval?"), approvalOptions(all, workers));
}

ValidationOutcome IntentValidator::validateResume(const ResolvedIntent& intent, const ValidationContext& context) const
{
    const QList<Worker> paused = pausedWorkers(context.workers);
    if (spokenNameOf(intent)) {
        // The name is looked up among all workers and not just the paused ones, so that naming a
        // running worker gets an answer about that worker.
        TargetResolution target = resolveTarget(intent, context);
        if (!target.bound)
            return std::move(*target.needsAnswer);
        const Worker& worker = *target.bound;
        if (worker.status == WorkerStatus::paused)
            return ValidationOutcome::bound(resumeOf(worker));
        // Checked before asking, since the question below offers paused workers only and would
        // otherwise have no options.
        if (paused.isEmpty())
            return ValidationOutcome::failed(kNothingPaused);
        return ask(intent, worker.name + u" isn't paused. Resume which worker?"_s, workerOptions(paused));
    }
    // An active worker that is not paused is passed over and does not end the search: if it is
    // running and one other worker is paused, a bare resume binds that other one.
    if (const Worker* active = workerWithID(context.workers, context.activeWorkerID);
        active && active->status == WorkerStatus::paused)
        return ValidationOutcome::bound(resumeOf(*active));
    if (paused.isEmpty())
        return ValidationOutcome::failed(kNothingPaused);
    if (paused.size() == 1)
        return ValidationOutcome::bound(resumeOf(paused.front()));
    return ask(intent, QStringLiteral("Resume which worker?"), workerOptions(paused));
}

ValidationOutcome IntentValidator::validate(const ResolvedIntent& intent, const ValidationContext& context) const
{
    if (intent.is<ResolvedIntent::Approve>())
        return validateApproval(intent, Verdict::approve, context);
    if (intent.is<ResolvedIntent::Reject>())
        return validateApproval(intent, Verdict::reject, context);
    if (intent.is<ResolvedIntent::Resume>())
        return validateResume(intent, context);
    if (intent.is<ResolvedIntent::Unsupported>())
        return ValidationOutcome::failed(QStringLiteral("That's not something I can do."));
    if (intent.is<ResolvedIntent::Unclear>())
        return ValidationOutcome::failed(QStringLiteral("Sorry, I didn't catch that."));
    // Handled before resolveTarget(), which could hold the request back with a question or fail it
    // for want of workers.
    if (const auto* freeform = std::get_if<ResolvedIntent::Freeform>(&intent.value)) {
        std::optional<WorkerID> workerID;
        if (freeform->worker) {
            const WorkerResolution found = resolveWorker(freeform->worker->spokenName, context.workers);
            // An ambiguous or unknown name leaves the ID empty, and the prompt goes through
            // unassigned.
            if (found.kind == WorkerResolution::Kind::unique)
                workerID = found.workers.front().id;
        }
        return ValidationOutcome::bound({ValidatedIntent::Freeform{freeform->prompt, workerID}});
    }
    TargetResolution target = resolveTarget(intent, context);
    if (!target.bound)
        return std::move(*target.needsAnswer);
    // Has to come before the command below, because commandKindOf() gives nothing for this case.
    if (intent.is<ResolvedIntent::KeepLocal>())
        return ValidationOutcome::bound({ValidatedIntent::KeepLocal{target.bound->id}});
    // The dereference relies on every other non-command case having returned above. Resume never
    // gets here, so its paused check cannot be bypassed.
    return ValidationOutcome::bound({ValidatedIntent::Command{*commandKindOf(intent), target.bound->id}});
}

std::optional<ValidatedIntent> IntentValidator::bind(const ResolvedIntent& intent, const Option& choosing,
                                                     const ValidationContext& context) const
{
    const bool approve = intent.is<ResolvedIntent::Approve>();
    if (approve || intent.is<ResolvedIntent::Reject>()) {
        // A verdict has to name one request; the worker alone does not say which of its requests
        // is meant.
        if (!choosing.approvalID)
            return std::nullopt;
        // Only a request still pending, of the worker the option names, is decided: an option
        // kept from an earlier question cannot reach a request that has since gone, and the
        // request's own biometric flag travels with the decision.
        const auto& pending = context.pendingApprovals;
        const auto request = std::find_if(pending.begin(), pending.end(),
                                          [&](const ApprovalRequest& r) { return r.id == *choosing.approvalID; });
        if (request == pending.end() || request->workerID != choosing.workerID)
            return std::nullopt;
        return approvalOf(*request, approve ? Verdict::approve : Verdict::reject);
    }
    // validate() returns no question for this case. When an option is supplied all the same, its
    // worker replaces any name held in the intent.
    if (const auto* freeform = std::get_if<ResolvedIntent::Freeform>(&intent.value))
        return ValidatedIntent{ValidatedIntent::Freeform{freeform->prompt, choosing.workerID}};
    if (intent.is<ResolvedIntent::KeepLocal>())
        return ValidatedIntent{ValidatedIntent::KeepLocal{choosing.workerID}};
    if (const auto kind = commandKindOf(intent))
        return ValidatedIntent{ValidatedIntent::Command{*kind, choosing.workerID}};
    return std::nullopt;
}

std::optional<ValidatedIntent> IntentValidator::complete(const PendingClarification& clarification,
                                                         const QString& reply, const ValidationContext& context,
                                                         Date now) const
{
    // Tested before the reply is matched, so a late answer cannot bind even if it fits an option
    // exactly. An expired question, an unmatched reply and a refused binding all return nullopt,
    // and the caller cannot tell them apart from the result.
    if (clarification.isExpired(now))
        return std::nullopt;
    const auto option = clarification.matchedOption(reply);
    if (!option)
        return std::nullopt;
    // The context is the one passed with the reply, not the one the question was built from.
    return bind(clarification.originalIntent, *option, context);
}

} // namespace quillmar::voice
