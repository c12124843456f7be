#include "QuillmarCore/Moves/MoveRunner.h"

#include "models/Foundation/Error.h"

#include <exception>
#include <memory>

namespace quillmar::moves {

namespace {

// Ends the run at `spec`. A claim is handed back only while the target has not confirmed the
// workspace: once it has, the workspace stays allocated as the post-confirmation sentences say.
// Handing it back cannot fail the abort; its note only lengthens what is left behind.
QCoro::Task<MoveOutcome> abortMoveAt(MoveSteps& steps, MoveStepSpec spec, QString reason,
                                     std::optional<WorkspaceClaim> claimToReturn, bool confirmed)
{
    std::optional<QString> note;
    if (claimToReturn && !confirmed) {
        try {
            note = co_await steps.returnClaim(*claimToReturn);
        } catch (...) {
            note = describeFailure(std::current_exception());
        }
    }
    QString leavesBehind = steps.leftBehind(spec.step).value_or(spec.onAbortLeavesBehind);
    if (note)
        leavesBehind += u' ' + *note;
    co_return MoveOutcome::aborted(
        MoveAbort{spec.step, spec.phase, std::move(reason), std::move(leavesBehind), spec.abortIsRestartableAtSource});
}

} // namespace

namespace MoveRunner {

QCoro::Task<MoveOutcome> run(MovePlan plan, MoveSteps& steps, Progress progress)
{
    if (plan.steps.isEmpty())
        co_return MoveOutcome::moved(plan.target);

    bool confirmed = false;
    std::optional<WorkspaceClaim> held;
    const int total = static_cast<int>(plan.steps.size());

    for (int i = 0; i < total; ++i) {
        const MoveStepSpec spec = plan.steps.at(i);

        if (spec.phase == MovePhase::postConfirmation && !confirmed) {
            MoveSteps::Reason refused;
            try {
                refused = co_await steps.confirm(held);
            } catch (...) {
                refused = describeFailure(std::current_exception());
            }
            // The confirmation checks what materialization built, so its failure is that row's.
            if (refused)
                co_return co_await abortMoveAt(steps, plan.spec(MoveStep::materialize).value_or(spec),
                                               std::move(*refused), held, confirmed);
            confirmed = true;
        }

        const MoveProgress report{spec.step, spec.phase, title(spec.step), i + 1, total, std::nullopt};
        MoveSteps::Reason failure;
        std::optional<WorkspaceClaim> claimToReturn = held;
        // Detail lines reported after `prepare` ended are dropped, not shown against a later step.
        const auto preparing = std::make_shared<bool>(true);
        try {
            if (progress)
                progress(report);
            switch (spec.step) {
            case MoveStep::prepare: {
                // A named function, not a temporary in the awaited call: the compiler destroys
                // such a temporary's captures twice, which breaks a progress function holding
                // anything with a destructor.
                MoveSteps::Detail detail = [preparing, report, progress](const QString& text) {
                    if (!*preparing || !progress)
                        return;
                    MoveProgress withDetail = report;
                    withDetail.detail = text;
                    progress(withDetail);
                };
                failure = co_await steps.prepare(std::move(detail));
                break;
            }
            case MoveStep::freeze:
                failure = co_await steps.freeze();
                break;
            case MoveStep::materialize: {
                const MaterializeOutcome outcome = co_await steps.materialize();
                if (outcome.kind() == MaterializeOutcome::Kind::realized) {
                    held = outcome.claim();
                } else {
                    failure = outcome.reason();
                    if (outcome.claim())
                        claimToReturn = outcome.claim();
                }
                break;
            }
            case MoveStep::rebind:
                failure = co_await steps.rebind();
                break;
            case MoveStep::resume:
                failure = co_await steps.resume(held);
                break;
            case MoveStep::release:
                failure = co_await steps.release(held);
                break;
            }
        } catch (...) {
            failure = describeFailure(std::current_exception());
        }
        *preparing = false;

        if (failure)
            co_return co_await abortMoveAt(steps, spec, std::move(*failure), std::move(claimToReturn), confirmed);
    }

    co_return MoveOutcome::moved(plan.target);
}

} // namespace MoveRunner

} // namespace quillmar::moves
