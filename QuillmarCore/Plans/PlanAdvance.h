#pragma once
// Whether the session plan staged with a worker moves on when the worker ends a turn, and to
// which step, or holds where it is and why. A pure rule: it keeps no state and touches no
// file; the runtime gathers the facts and acts on the verdict.
//
// The same rule owns the test for a turn that only reported the worker's toolchain set-up,
// which never counts as work on a step (the auto-continue nudge leaves such turns alone too).

#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"
#include "models/Sessions/SessionPlan.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace quillmar::plans::PlanAdvance {

// The sentences a worker's toolchain set-up ends with, in this order.
[[nodiscard]] const QStringList& setupLifecyclePrefixes();

// True when the summary begins with one of the set-up sentences: an exact, case-sensitive
// prefix test on the untrimmed text. An absent summary is not one.
[[nodiscard]] bool isSetupLifecycle(const std::optional<QString>& summary);

// Why the plan stays on its current step.
struct Hold {
    enum class Kind {
        // The step's required outputs named by `labels` are not there yet.
        outputsMissing,
        // The turn did not end successfully.
        runFailed,
        // The turn only reported the worker's toolchain set-up.
        setupLifecycle,
        // No plan was staged with the worker.
        noPlan,
        // The plan has no step after the current one.
        onLastStep,
    };
    Kind kind = Kind::noPlan;
    // Only for `outputsMissing`: the missing slots' labels, in the outputs' order.
    QStringList labels;

    [[nodiscard]] static Hold outputsMissing(QStringList labels) { return Hold{Kind::outputsMissing, std::move(labels)}; }
    [[nodiscard]] static Hold of(Kind kind) { return Hold{kind, {}}; }

    QUILLMAR_RECORD_FIELDS(Hold, kind, labels)
};

// The current step is done: run `to` with `plan` (the staged plan one step on, no name).
struct Advance {
    PlannedStep to;
    SessionPlan plan;

    QUILLMAR_RECORD_FIELDS(Advance, to, plan)
};

struct Verdict {
    std::variant<Advance, Hold> value;

    [[nodiscard]] const Advance* advance() const { return std::get_if<Advance>(&value); }
    [[nodiscard]] const Hold* hold() const { return std::get_if<Hold>(&value); }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The facts the rule asks for only when it reaches them, each at most once: the outputs of the
// inbox contract (when the current step carries none), the stems of the files the worker
// produced and the titles it delivered inline (both lower-cased).
struct Evidence {
    std::function<QList<JobContract::Slot>()> fallbackOutputs;
    std::function<QSet<QString>()> producedFileStems;
    std::function<QSet<QString>()> deliveredTitles;
};

// The tests in order, the first that applies deciding: a failed turn, a set-up summary, no
// plan, no next step (an empty plan lands here), then the required outputs of the current
// step's contract (or the fallback outputs) judged by the produced stems and delivered titles.
[[nodiscard]] Verdict verdict(const std::optional<SessionPlan>& plan, const Evidence& evidence, bool turnSucceeded,
                              const std::optional<QString>& summary);

} // namespace quillmar::plans::PlanAdvance
