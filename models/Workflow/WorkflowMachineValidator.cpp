/*
 * Checks a machine definition and reports what is wrong with it as a list of errors and warnings.
 * Checks of the whole machine come first, then each state is checked in the machine's state order,
 * and all of them append to one shared collector, so the list has a stable order. A problem seldom
 * stops the checking, so one pass shows as many issues as possible. The error-only variant runs
 * the same checks and filters the result.
 */
#include "models/Workflow/WorkflowMachineValidator.h"

#include "models/Coding/Text.h"
#include "models/Workflow/WorkflowGuard.h"

#include <algorithm>

namespace quillmar {

namespace {

using Severity = WorkflowMachineIssue::Severity;

// Used for the machine id and for guards, where a blank text counts as no guard at all.
bool isBlank(const QString& text)
{
    return text::trimmedSpacesAndTabs(text).isEmpty();
}

QString quoted(const QString& text)
{
    return u'\'' + text + u'\'';
}

// Collects the issues of one machine, in the order they are found.
class Issues {
public:
    // Keeps a reference to the id, so the machine has to outlive the collector.
    explicit Issues(const QString& machineID) : m_machineID(machineID) {}

    void add(Severity severity, const std::optional<QString>& stateID, QString message)
    {
        m_issues.append(WorkflowMachineIssue{severity, m_machineID, stateID, std::move(message)});
    }
    // For issues of the machine as a whole, which carry no state id.
    void error(QString message) { add(Severity::error, std::nullopt, std::move(message)); }

    // Moves the list out and so belongs at the very end, after the last check.
    [[nodiscard]] QList<WorkflowMachineIssue> take() { return std::move(m_issues); }

private:
    const QString& m_machineID;
    QList<WorkflowMachineIssue> m_issues;
};

// The checks of one state. `state` names it in every message.
class StateChecks {
public:
    // The id must be a key of the machine's states, because the lookup is dereferenced without a
    // test. Only references are kept, so the object must not outlive the machine, the id or the
    // collector.
    StateChecks(const WorkflowMachine& machine, const QString& id, Issues& issues)
        : m_machine(machine), m_id(id), m_state(*machine.states.constFind(id)), m_issues(issues)
    {
    }

    void run(bool reachable, const QSet<QString>& rawKeys)
    {
        if (!reachable)
            error(u"state " + quoted(m_id) + u" is unreachable from " + quoted(m_machine.initial));
        // Comes before the branch for final states, so unsupported keys are reported for those
        // too.
        checkRawKeys(rawKeys);
        // A final state rightly has no edges and no step, so the checks below would report it for
        // being what it is.
        if (m_state.isFinal) {
            checkFinal();
            return;
        }
        if (m_state.on.isEmpty() && m_state.after.isEmpty())
            error(u"state " + quoted(m_id)
                  + u" is a sink \u2014 no transitions and not final, so a run entering it strands forever");
        // The map sorts its keys by UTF-16 code unit, which puts surrogate pairs before U+E000 to
        // U+FFFF; sorting again gives the code point order used for all listings.
        for (const QString& name : WorkflowMachine::inTextOrder(m_state.on.keys()))
            checkEvent(name, *m_state.on.constFind(name));
        checkTimers();
        checkStep();
    }

private:
    void error(QString message) { m_issues.add(Severity::error, m_id, std::move(message)); }
    void warning(QString message) { m_issues.add(Severity::warning, m_id, std::move(message)); }

    bool exists(const QString& id) const { return m_machine.states.contains(id); }

    // Works on the key names of the state's source text, because the decoded state has no member
    // that could hold such a key. The set has no fixed order, hence the sorting.
    void checkRawKeys(const QSet<QString>& rawKeys)
    {
        const QSet<QString>& unsupported = WorkflowMachineValidator::unsupportedKeys();
        for (const QString& key : WorkflowMachine::inTextOrder(QStringList(rawKeys.begin(), rawKeys.end()))) {
            if (unsupported.contains(key))
                error(u"state " + quoted(m_id) + u" uses " + quoted(key)
                      + u", which is outside the supported XState subset (see WORKFLOW_MACHINE.md \u00A72)");
        }
    }

    // These are warnings, not errors, because the extra members do no harm: no transition is ever
    // taken from a final state.
    void checkFinal()
    {
        if (!m_state.on.isEmpty() || !m_state.after.isEmpty())
            warning(u"final state " + quoted(m_id) + u" declares transitions, which can never fire");
        if (m_state.invoke)
            warning(u"final state " + quoted(m_id) + u" declares an invoke, which never runs");
    }

    void checkEvent(const QString& name, const QList<WorkflowMachine::Transition>& transitions)
    {
        const auto event = enumFromRawValue<WorkflowEvent>(name);
        // The edges of an unknown event are not looked at, so their targets and guards raise no
        // further issues.
        if (!event) {
            error(u"state " + quoted(m_id) + u" handles unknown event " + quoted(name)
                  + u" \u2014 events are engine-emitted only (see WORKFLOW_MACHINE.md \u00A74)");
            return;
        }
        if (*event == WorkflowEvent::runCancelled)
            warning(u"state " + quoted(m_id)
                    + u" declares 'run.cancelled', which every state accepts implicitly \u2014 the declaration has no "
                      u"effect");
        if (transitions.size() > WorkflowMachineValidator::kMaxTransitionsPerEvent)
            error(u"state " + quoted(m_id) + u" declares " + QString::number(transitions.size())
                  + u" transitions for " + quoted(name) + u" (max "
                  + QString::number(WorkflowMachineValidator::kMaxTransitionsPerEvent) + u')');
        if (transitions.isEmpty())
            warning(u"state " + quoted(m_id) + u" declares " + quoted(name) + u" with no transitions");

        // Set once an edge without a condition has been seen. For the edges A unguarded, B
        // guarded, C unguarded, both B and C get the warning; for B, A, C only C does.
        bool shadowed = false;
        for (qsizetype j = 0; j < transitions.size(); ++j) {
            const WorkflowMachine::Transition& transition = transitions.at(j);
            // The number in the message counts from 0.
            const QString where = u"state " + quoted(m_id) + u" transition " + QString::number(j) + u" on " + quoted(name);
            if (!exists(transition.target))
                error(where + u" targets " + quoted(transition.target) + u", which does not exist");

            // An absent or blank guard stays at this value, which matches the transition rule that
            // such an edge always applies.
            std::optional<WorkflowGuard> guard = WorkflowGuard::always();
            if (transition.guardExpression && !isBlank(*transition.guardExpression)) {
                guard = WorkflowGuard::parse(*transition.guardExpression);
                if (!guard) {
                    error(where + u" has unparseable guard " + quoted(*transition.guardExpression)
                          + u" \u2014 expected one of " + WorkflowMachineValidator::guardNames());
                    // An edge whose guard does not parse is never taken, so it must not count as
                    // shadowing the edges after it.
                    continue;
                }
                checkContextKey(*guard, *transition.guardExpression);
            }
            if (shadowed)
                warning(where + u" can never fire \u2014 an earlier unguarded transition always matches first");
            // Tested after the warning, so that the edge does not report itself. The kind is
            // compared rather than the text, so a written guard that parses to the same kind
            // shadows as well.
            if (guard->kind() == WorkflowGuard::Kind::always)
                shadowed = true;
        }
    }

    void checkContextKey(const WorkflowGuard& guard, const QString& text)
    {
        // A guard may have no operand, or one that is not a context key; both leave the key null
        // and nothing is checked. In the invoice machine, attemptsBelow(maxRetries) needs
        // "maxRetries" in the context.
        const WorkflowOperand* operand = guard.operand();
        const auto* key = operand ? operand->asContextKey() : nullptr;
        if (key && !m_machine.context.contains(key->key))
            error(u"state " + quoted(m_id) + u" guard " + quoted(text) + u" reads context key " + quoted(key->key)
                  + u", which the machine does not define");
    }

    void checkTimers()
    {
        // The map is sorted by delay, so issues come from the shortest deadline to the longest.
        for (auto it = m_state.after.begin(); it != m_state.after.end(); ++it) {
            const QString delay = QString::number(it.key());
            if (it.key() < WorkflowMachineValidator::kMinAfterSeconds)
                error(u"state " + quoted(m_id) + u" has an 'after' deadline of " + delay + u"s (minimum "
                      + QString::number(WorkflowMachineValidator::kMinAfterSeconds) + u"s)");
            if (!exists(it.value()))
                error(u"state " + quoted(m_id) + u" after " + delay + u"s targets " + quoted(it.value())
                      + u", which does not exist");
        }
        // With deadlines at 60 and 900 seconds only the one at 60 is armed, so the other is dead
        // text, which is worth a warning but does not break the machine.
        if (m_state.after.size() > 1)
            warning(u"state " + quoted(m_id) + u" declares " + QString::number(m_state.after.size())
                    + u" deadlines; only the earliest can ever fire");
    }

    // What the state's step asks of its edges: an approval state must name every outcome
    // and ask a person; a human state needs an edge a person can take.
    void checkStep()
    {
        // Holds only names that are known events; the others have been reported already.
        QSet<QString> events;
        for (auto it = m_state.on.keyBegin(); it != m_state.on.keyEnd(); ++it) {
            if (enumFromRawValue<WorkflowEvent>(*it))
                events.insert(*it);
        }
        const QStringList& outcomes = WorkflowMachineValidator::approvalOutcomes();
        // One outcome is enough to make this an approval state. A state with only the approved
        // edge is therefore reported as missing the declined and the expired one, in the order of
        // the outcome list.
        const bool isApprovalState
            = std::any_of(outcomes.begin(), outcomes.end(), [&](const QString& e) { return events.contains(e); });
        if (isApprovalState) {
            QStringList missing;
            for (const QString& outcome : outcomes) {
                if (!events.contains(outcome))
                    missing.append(outcome);
            }
            if (!missing.isEmpty())
                error(u"approval state " + quoted(m_id) + u" is missing " + missing.join(u", ")
                      + u" \u2014 all three outcomes must be declared so expiry can never strand a run");
        }
        // Placed after the outcome check, so an approval state without a step is still told about
        // missing outcomes. The checks below read the step and need it to be present.
        if (!m_state.invoke) {
            warning(u"state " + quoted(m_id) + u" has no invoke \u2014 it will wait for a human with no prompt to show them");
            return;
        }
        if (isApprovalState) {
            if (!m_state.invoke->isHuman())
                error(u"state " + quoted(m_id)
                      + u" handles approval events but invokes an executor; an approval state is a human state");
            // An approval state handles at least one outcome, and outcomes count as person events,
            // so the check below could not fail for it.
            return;
        }
        // A timer is enough to move a human state on, so only a state without one needs an edge
        // that a person can trigger.
        if (m_state.invoke->isHuman() && m_state.after.isEmpty()) {
            const QSet<QString>& person = WorkflowMachineValidator::personEvents();
            if (!std::any_of(events.begin(), events.end(), [&](const QString& e) { return person.contains(e); }))
                error(u"human state " + quoted(m_id)
                      + u" declares no human, approval or timeout edge \u2014 nothing a person does could move it");
        }
    }

    const WorkflowMachine& m_machine;
    const QString& m_id;
    const WorkflowMachine::State& m_state;
    Issues& m_issues;
};

} // namespace

// Gives "[severity] machine: message", with "#state" after the machine id when the issue belongs
// to a state.
QString WorkflowMachineIssue::description() const
{
    QString text = u'[' + rawValue(severity) + u"] " + machineID;
    if (stateID)
        text += u'#' + *stateID;
    return text + u": " + message;
}

// Names are compared as whole texts, so the dotted ones match only when the caller passes the key
// in that same dotted form.
const QSet<QString>& WorkflowMachineValidator::unsupportedKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("states"),  QStringLiteral("always"),     QStringLiteral("entry"),
        QStringLiteral("exit"),    QStringLiteral("actions"),    QStringLiteral("assign"),
        QStringLiteral("invoke.src"), QStringLiteral("history"), QStringLiteral("initial.deep"),
    };
    return keys;
}

const QStringList& WorkflowMachineValidator::approvalOutcomes()
{
    static const QStringList outcomes{
        rawValue(WorkflowEvent::approvalApproved),
        rawValue(WorkflowEvent::approvalDeclined),
        rawValue(WorkflowEvent::approvalExpired),
    };
    return outcomes;
}

const QSet<QString>& WorkflowMachineValidator::personEvents()
{
    static const QSet<QString> events = [] {
        // Both calls return the same static list, which is what makes the two iterators a valid
        // pair.
        QSet<QString> out(approvalOutcomes().begin(), approvalOutcomes().end());
        out.insert(rawValue(WorkflowEvent::humanResolved));
        out.insert(rawValue(WorkflowEvent::humanCancelled));
        return out;
    }();
    return events;
}

const QString& WorkflowMachineValidator::guardNames()
{
    static const QString names = [] {
        const QSet<QString>& known = WorkflowGuard::knownFunctions();
        // Sorted because the order of a hash set can differ between runs, and this text ends up in
        // messages.
        return WorkflowMachine::inTextOrder(QStringList(known.begin(), known.end())).join(u", ");
    }();
    return names;
}

QList<WorkflowMachineIssue> WorkflowMachineValidator::validate(const WorkflowMachine& machine,
                                                                const QMap<QString, QSet<QString>>& rawStateKeys)
{
    Issues issues(machine.id);
    if (isBlank(machine.id))
        issues.error(QStringLiteral("machine has no id"));
    // Only a newer version is refused; a lower number passes without an issue.
    if (machine.schemaVersion > kSupportedSchemaVersion)
        issues.error(u"schemaVersion " + QString::number(machine.schemaVersion)
                     + u" is newer than this build understands (" + QString::number(kSupportedSchemaVersion)
                     + u") \u2014 refusing rather than half-interpreting it");
    if (machine.states.isEmpty()) {
        issues.error(QStringLiteral("machine declares no states"));
        // Without states the checks below would only repeat this one problem in other words.
        return issues.take();
    }
    if (machine.states.size() > kMaxStates)
        issues.error(u"machine declares " + QString::number(machine.states.size()) + u" states (max "
                     + QString::number(kMaxStates) + u')');
    if (!machine.states.contains(machine.initial))
        issues.error(u"initial state " + quoted(machine.initial) + u" does not exist");

    // Empty when the initial state does not exist; each state is then reported as unreachable as
    // well.
    const QStringList reachable = machine.reachableStates();
    const QSet<QString> reached(reachable.begin(), reachable.end());
    const bool hasFinal = std::any_of(machine.states.begin(), machine.states.end(),
                                      [](const WorkflowMachine::State& state) { return state.isFinal; });
    const bool reachesFinal = std::any_of(reachable.begin(), reachable.end(), [&](const QString& id) {
        return machine.states.constFind(id)->isFinal;
    });
    // The two cases exclude each other: a machine without a final state gets the first message
    // only, though none is reachable either.
    if (!hasFinal)
        issues.error(QStringLiteral("machine has no final state \u2014 a run could never complete"));
    else if (!reachesFinal)
        issues.error(u"no final state is reachable from " + quoted(machine.initial)
                     + u" \u2014 every run would strand");

    // Lives outside the loop so that the choice below can bind to it by reference. A state with no
    // entry in the raw keys is checked as if it had no unsupported ones.
    const QSet<QString> noKeys;
    for (const QString& id : machine.stateOrder()) {
        const auto keys = rawStateKeys.constFind(id);
        StateChecks(machine, id, issues).run(reached.contains(id), keys == rawStateKeys.constEnd() ? noKeys : *keys);
    }
    return issues.take();
}

// Removes the warnings and keeps the order of the rest, so an empty result means that no error was
// found, not that there was nothing to report.
QList<WorkflowMachineIssue> WorkflowMachineValidator::errors(const WorkflowMachine& machine,
                                                              const QMap<QString, QSet<QString>>& rawStateKeys)
{
    QList<WorkflowMachineIssue> out = validate(machine, rawStateKeys);
    out.removeIf([](const WorkflowMachineIssue& issue) { return issue.severity != Severity::error; });
    return out;
}

} // namespace quillmar
