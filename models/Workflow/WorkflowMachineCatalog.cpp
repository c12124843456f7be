/*
 * Assembles the invoice machine in code and hands it out directly, in a list, or by id. The id
 * lookup walks the list, and the list holds a copy of the invoice machine, so the first lookup
 * also builds both. States refer to each other by plain id text, so renaming one means changing
 * each edge and timer that targets it, and the initial state if it is the one.
 */
#include "models/Workflow/WorkflowMachineCatalog.h"

namespace quillmar {

namespace {

using Transition = WorkflowMachine::Transition;
using State = WorkflowMachine::State;
using Invoke = WorkflowMachine::Invoke;

// Without a guard the edge always applies, so it belongs last in an event's list, as the fallback.
Transition to(const char16_t* target)
{
    return Transition{QString::fromUtf16(target), std::nullopt};
}

Transition guarded(const char16_t* target, const char16_t* guard)
{
    return Transition{QString::fromUtf16(target), QString::fromUtf16(guard)};
}

WorkflowMachine makeInvoice()
{
    const QString stepDone = rawValue(WorkflowEvent::stepDone);
    const QString stepError = rawValue(WorkflowEvent::stepError);
    const QString unavailable = rawValue(WorkflowEvent::runtimeUnavailable);
    // A failed step hands over to a person.
    const QList<Transition> toPerson{to(u"needs_human")};
    // Extraction runs at most `maxRetries` times before a person is asked.
    const QList<Transition> retry{guarded(u"extract", u"attemptsBelow(maxRetries)"), to(u"needs_human")};

    QMap<QString, State> states;
    // An error and an unavailable runtime share the retry list. The timer of 900 seconds does not:
    // it leads to a person even when retries are left.
    states.insert(QStringLiteral("extract"),
                  State{Invoke{JobExecutor::agent(),
                               QStringLiteral("Extract the invoice fields from {{attachments[0].name}} and write them "
                                              "to invoice.json."),
                               std::nullopt},
                        {{stepDone, {to(u"validate")}}, {stepError, retry}, {unavailable, retry}},
                        {{900, QStringLiteral("needs_human")}},
                        false,
                        std::nullopt});
    // A script that ends well but leaves no artifact fails the guard and falls through to the
    // second edge, to a person.
    states.insert(QStringLiteral("validate"),
                  State{Invoke{JobExecutor::deterministic(QStringLiteral("python3"), {QStringLiteral("validate_invoice.py")}),
                               std::nullopt, std::nullopt},
                        {{stepDone, {guarded(u"approval", u"artifactsAtLeast(1)"), to(u"needs_human")}},
                         {stepError, toPerson},
                         {unavailable, toPerson}},
                        {},
                        false,
                        std::nullopt});
    // Expiry ends like a refusal, so the only way into "deliver" is an explicit approval.
    states.insert(QStringLiteral("approval"),
                  State{Invoke{std::nullopt, QStringLiteral("Send the invoice report?"), std::nullopt},
                        {{rawValue(WorkflowEvent::approvalApproved), {to(u"deliver")}},
                         {rawValue(WorkflowEvent::approvalDeclined), {to(u"cancelled")}},
                         {rawValue(WorkflowEvent::approvalExpired), {to(u"cancelled")}}},
                        {},
                        false,
                        std::nullopt});
    // Resolving restarts at extraction whichever step failed, so after a failed mailing the
    // invoice is validated and approved again.
    states.insert(QStringLiteral("needs_human"),
                  State{Invoke{std::nullopt, QStringLiteral("Invoice processing needs a look."), std::nullopt},
                        {{rawValue(WorkflowEvent::humanResolved), {to(u"extract")}},
                         {rawValue(WorkflowEvent::humanCancelled), {to(u"cancelled")}}},
                        {},
                        false,
                        std::nullopt});
    states.insert(QStringLiteral("deliver"),
                  State{Invoke{JobExecutor::deterministic(QStringLiteral("qm-mail"),
                                                          {QStringLiteral("send"), QStringLiteral("{out}")}),
                               std::nullopt, std::nullopt},
                        {{stepDone, {to(u"done")}}, {stepError, toPerson}, {unavailable, toPerson}},
                        {},
                        false,
                        std::nullopt});
    states.insert(QStringLiteral("done"), State{std::nullopt, {}, {}, true, std::nullopt});
    // The outcome makes this the machine's cancel state, where "run.cancelled" leads from any
    // state that is not final.
    states.insert(QStringLiteral("cancelled"), State{std::nullopt, {}, {}, true, WorkflowOutcome::cancelled});

    // The retry guard finds this constant by name. With 2, the first failed extraction compares 1
    // entry with 2 and runs again; the second compares 2 with 2 and goes to "needs_human".
    return WorkflowMachine(QStringLiteral("qm.machine.invoice.v1"), QStringLiteral("Invoice processing"),
                           QStringLiteral("extract"), std::move(states),
                           {{QStringLiteral("maxRetries"), WorkflowConstant::number(2)}});
}

} // namespace

const WorkflowMachine& WorkflowMachineCatalog::invoice()
{
    // A local static is initialised once even when several threads arrive together, and the
    // reference stays valid until the program ends.
    static const WorkflowMachine machine = makeInvoice();
    return machine;
}

const QList<WorkflowMachine>& WorkflowMachineCatalog::builtIn()
{
    static const QList<WorkflowMachine> machines{invoice()};
    return machines;
}

std::optional<WorkflowMachine> WorkflowMachineCatalog::machine(QStringView id)
{
    for (const WorkflowMachine& candidate : builtIn()) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

} // namespace quillmar
