/*
 * Decides whether a finished turn moves a session plan to its next step. verdict runs cheap tests
 * on its arguments first and returns at the first that gives a reason to hold. Only then does it
 * call the evidence suppliers, and JobCompletionEngine judges what they return.
 */
#include "QuillmarCore/Plans/PlanAdvance.h"

#include "models/Jobs/JobCompletion.h"

#include <algorithm>

namespace quillmar::plans::PlanAdvance {

const QStringList& setupLifecyclePrefixes()
{
    static const QStringList prefixes{QStringLiteral("Toolchain ready"), QStringLiteral("Some tools failed to install")};
    return prefixes;
}

bool isSetupLifecycle(const std::optional<QString>& summary)
{
    if (!summary)
        return false;
    const QStringList& prefixes = setupLifecyclePrefixes();
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&](const QString& prefix) { return summary->startsWith(prefix, Qt::CaseSensitive); });
}

Verdict verdict(const std::optional<SessionPlan>& plan, const Evidence& evidence, bool turnSucceeded,
                const std::optional<QString>& summary)
{
    if (!turnSucceeded)
        return {Hold::of(Hold::Kind::runFailed)};
    if (isSetupLifecycle(summary))
        return {Hold::of(Hold::Kind::setupLifecycle)};
    if (!plan)
        return {Hold::of(Hold::Kind::noPlan)};
    const std::optional<PlannedStep> next = plan->nextStep();
    if (!next)
        return {Hold::of(Hold::Kind::onLastStep)};

    const std::optional<PlannedStep> current = plan->currentStep();
    QList<JobContract::Slot> outputs;
    // A contract with an empty output list still wins over the fallback: nothing is required then,
    // and the plan advances.
    if (current && current->contract)
        outputs = current->contract->outputs;
    else if (evidence.fallbackOutputs)
        outputs = evidence.fallbackOutputs();
    const bool anyRequired =
        std::any_of(outputs.cbegin(), outputs.cend(), [](const JobContract::Slot& slot) { return slot.required; });
    // With only optional outputs nothing can hold the plan, so the stems and titles are not
    // gathered.
    if (anyRequired) {
        // Calling an empty std::function throws, so a supplier that was not set counts as an empty
        // set.
        const QSet<QString> stems = evidence.producedFileStems ? evidence.producedFileStems() : QSet<QString>{};
        const QSet<QString> titles = evidence.deliveredTitles ? evidence.deliveredTitles() : QSet<QString>{};
        const JobCompletion completion = JobCompletionEngine::evaluate(outputs, stems, titles, {});
        if (!completion.isComplete()) {
            QStringList labels;
            for (const JobContract::Slot& slot : completion.missing)
                labels.append(slot.label);
            return {Hold::outputsMissing(std::move(labels))};
        }
    }
    return {Advance{*next, plan->advanced()}};
}

} // namespace quillmar::plans::PlanAdvance
