/*
 * Builds the held catalog lists from the built-in ones and lays a catalog document over them. The
 * byte overload of `apply` decodes the document and passes it to the other overload, which copies
 * the held lists, merges each list by row id and returns the copy with a version and an applied
 * flag. Recipes, runtime packs and workflow machines pass through a filter before their merge.
 * Command logging comes after a merge, because it compares the untouched `held` lists with the
 * merged ones. No state is kept between calls, so the caller has to store the returned contents
 * and pass them in next time.
 */
#include "models/RemoteCatalog/CatalogContents.h"

#include "models/Capture/CaptureRoute.h"
#include "models/Coding/Text.h"
#include "models/Catalog/ModelCatalog.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/RemoteCatalog/CatalogLogging.h"
#include "models/RemoteCatalog/CatalogRowChecks.h"
#include "models/Solutions/SolutionCatalog.h"
#include "models/Workflow/WorkflowMachineCatalog.h"
#include "models/Workflow/WorkflowMachineValidator.h"

#include <QHash>
#include <QSet>

namespace quillmar {

namespace {

// Caps the errors shown for one refused workflow machine: a machine with five errors is logged
// with its first three.
constexpr qsizetype kReasonsShown = 3;

void logRefusal(QStringView kind, const QString& id, const QString& reason)
{
    // `noquote` keeps the debug stream from putting quotes around the finished sentence and
    // escaping characters in it.
    qCWarning(lcCatalogMirror).noquote() << QString(u"catalog: refusing " + kind + u' ' + id + u" — " + reason);
}

void logCommand(const QString& line)
{
    qCWarning(lcCatalogMirror).noquote() << line;
}

// The rows that pass `refusal`; each other row is logged by id with its reason.
template <typename Row, typename Refusal>
QList<Row> withoutRefused(const QList<Row>& rows, QStringView kind, Refusal refusal)
{
    // `refusal` returns a reason to drop the row, or nothing to keep it. Kept rows stay in
    // document order, which the later merge relies on when two rows share an id.
    QList<Row> kept;
    kept.reserve(rows.size());
    for (const Row& row : rows) {
        if (const std::optional<QString> reason = refusal(row))
            logRefusal(kind, row.id, *reason);
        else
            kept.append(row);
    }
    return kept;
}

// Linear search that returns the first match. The pointer refers into `rows`, so it holds only
// while that list is alive and unmodified.
template <typename Row>
const Row* findByID(const QList<Row>& rows, const QString& id)
{
    for (const Row& row : rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// The ids of `rows`, each once, in the order they first appear.
template <typename Row>
QStringList distinctIDs(const QList<Row>& rows)
{
    QStringList out;
    // The set answers the duplicate test while the list preserves order. Without this step, an id
    // that occurs twice in a document would have its command logged twice.
    QSet<QString> seen;
    for (const Row& row : rows) {
        if (!seen.contains(row.id)) {
            seen.insert(row.id);
            out.append(row.id);
        }
    }
    return out;
}

// Merges `incoming` when it is present and not empty; says whether it did.
template <typename Row>
bool mergeInto(QList<Row>& held, const std::optional<QList<Row>>& incoming)
{
    // An absent list and an empty one both mean "nothing to say" here, so a document cannot clear
    // a held list by sending an empty one. A true result means rows were merged, even if they
    // equal the held rows.
    if (!incoming || incoming->isEmpty())
        return false;
    held = RemoteCatalog::mergeByID(held, *incoming);
    return true;
}

// Logs each contract of `incoming` that now runs a command it did not run before.
void logContractCommands(const QList<JobContract>& before, const QList<JobContract>& after,
                         const QList<JobContract>& incoming)
{
    // Only ids the document brought are examined, but the row is read from `after`, so with
    // duplicate ids the line describes the row that won the merge.
    for (const QString& id : distinctIDs(incoming)) {
        const JobContract* now = findByID(after, id);
        const JobExecutor::Deterministic* command = now ? now->executor.asDeterministic() : nullptr;
        if (!command)
            continue;
        const JobContract* earlier = findByID(before, id);
        // The whole executor is compared, not just the command text, so any difference its
        // equality sees gets logged. Resending an identical contract logs nothing.
        if (earlier && earlier->executor == now->executor)
            continue;
        // A contract that is new, or that ran something other than a command, is reported as
        // "adds"; one that already had a command is reported as "changes".
        const bool hadCommand = earlier && earlier->executor.isDeterministic();
        logCommand(QString(u"catalog: job contract " + id + (hadCommand ? u" changes" : u" adds") + u" a command: "
                           + command->command));
    }
}

// Logs each state of the admitted machines that now runs a command it did not run before.
void logMachineCommands(const QList<WorkflowMachine>& before, const QList<WorkflowMachine>& after,
                        const QList<WorkflowMachine>& admitted)
{
    for (const QString& id : distinctIDs(admitted)) {
        const WorkflowMachine* now = findByID(after, id);
        if (!now)
            continue;
        const WorkflowMachine* earlier = findByID(before, id);
        // Commands sit on single states, so one machine can produce several lines. States that
        // invoke nothing, have no executor or run no command are skipped.
        for (auto state = now->states.begin(); state != now->states.end(); ++state) {
            if (!state->invoke || !state->invoke->executor)
                continue;
            const JobExecutor::Deterministic* command = state->invoke->executor->asDeterministic();
            if (!command)
                continue;
            // Stays empty when the machine, the state or its invocation was not held before. An
            // empty value never equals the present executor, so such a state is always logged as
            // adding a command.
            std::optional<JobExecutor> previous;
            if (earlier) {
                const auto old = earlier->states.constFind(state.key());
                if (old != earlier->states.constEnd() && old->invoke)
                    previous = old->invoke->executor;
            }
            if (previous == state->invoke->executor)
                continue;
            const bool hadCommand = previous && previous->isDeterministic();
            logCommand(QString(u"catalog: workflow machine " + id + u" state " + state.key()
                               + (hadCommand ? u" changes" : u" adds") + u" a command: " + command->command));
        }
    }
}

} // namespace

// Lists not assigned here start empty and `modelRoutesVersion` starts unset.
CatalogContents CatalogContents::seed()
{
    CatalogContents contents;
    contents.jobContracts = JobContractCatalog::all();
    contents.recipes = RecipeCatalog::recipes();
    contents.modelRoutes = ModelRouteCatalog::routes();
    contents.models = ModelCatalog::routers();
    contents.workflowMachines = WorkflowMachineCatalog::builtIn();
    contents.captureRoutes = CaptureRouteCatalog::builtIn();
    // The solutions the Solutions panel offers are the ones the runtime binds jobs from.
    contents.solutions = SolutionCatalog::all();
    return contents;
}

namespace catalogapply {

// A machine is taken or refused whole: one validation error is enough to drop it, and the other
// machines are still considered. When every machine is refused the result is empty and the merge
// that follows leaves the held machines alone.
QList<WorkflowMachine> admitWorkflowMachines(const QList<WorkflowMachine>& incoming)
{
    QList<WorkflowMachine> admitted;
    admitted.reserve(incoming.size());
    for (const WorkflowMachine& machine : incoming) {
        const QList<WorkflowMachineIssue> errors = WorkflowMachineValidator::errors(machine);
        if (errors.isEmpty()) {
            admitted.append(machine);
            continue;
        }
        QStringList shown;
        for (qsizetype i = 0; i < errors.size() && i < kReasonsShown; ++i)
            shown.append(errors.at(i).description());
        // The id comes from the document, so it goes through `text::loggable` before it reaches
        // the log; an empty id gets a visible placeholder.
        const QString id = machine.id.isEmpty() ? QStringLiteral("<no id>") : text::loggable(machine.id);
        qCCritical(lcCatalogMirror).noquote()
            << QString(u"catalog: refusing workflow machine " + id + u" — " + shown.join(u"; "));
    }
    return admitted;
}

CatalogUpdate apply(const CatalogContents& held, const RemoteCatalog& document)
{
    // `update` starts as a full copy of `held`, and `contents` below is a reference into it.
    // `held` therefore remains the "before" side for the command logs.
    CatalogUpdate update{held, std::nullopt, false};
    CatalogContents& contents = update.contents;
    bool changed = false;

    if (mergeInto(contents.jobContracts, document.jobContracts)) {
        logContractCommands(held.jobContracts, contents.jobContracts, *document.jobContracts);
        changed = true;
    }
    // `|=` evaluates its right side every time, so the merge runs even when `changed` is already
    // true. A short-circuiting `||` with the flag first would skip later merges.
    changed |= mergeInto(contents.integrations, document.integrations);
    if (document.recipes) {
        const auto admitted = withoutRefused(*document.recipes, u"recipe", catalogchecks::recipeRefusal);
        // The filtered list is wrapped in an optional because `mergeInto` takes one. If all
        // recipes were refused, the list is empty and does not count as a change.
        changed |= mergeInto(contents.recipes, std::optional(admitted));
    }
    changed |= mergeInto(contents.models, document.models);

    // Provider lists are replaced, not merged, and do not count as a change.
    if (document.providerModels) {
        for (auto it = document.providerModels->begin(); it != document.providerModels->end(); ++it) {
            // An empty list leaves that provider's held list in place. Providers the document does
            // not name keep theirs too, since only the named keys are inserted.
            if (!it.value().isEmpty())
                contents.providerModels.insert(it.key(), it.value());
        }
    }

    if (document.packs) {
        const auto admitted = withoutRefused(*document.packs, u"runtime pack", catalogchecks::packRefusal);
        changed |= mergeInto(contents.packs, std::optional(admitted));
    }
    changed |= mergeInto(contents.schemas, document.schemas);
    changed |= mergeInto(contents.skills, document.skills);
    changed |= mergeInto(contents.solutions, document.solutions);
    changed |= mergeInto(contents.captureRoutes, document.captureRoutes);

    if (document.workflowMachines && !document.workflowMachines->isEmpty()) {
        const auto admitted = admitWorkflowMachines(*document.workflowMachines);
        if (mergeInto(contents.workflowMachines, std::optional(admitted))) {
            // Receives `admitted`, not the document's list, so a refused machine is never reported
            // as bringing a command.
            logMachineCommands(held.workflowMachines, contents.workflowMachines, admitted);
            changed = true;
        }
    }

    // The route table is replaced as a whole: a capability the document leaves out loses
    // its route.
    if (document.modelRoutes && !document.modelRoutes->isEmpty()) {
        contents.modelRoutes = *document.modelRoutes;
        changed = true;
    }
    if (document.modelRoutesVersion)
        contents.modelRoutesVersion = document.modelRoutesVersion;

    // A version of 1 or more counts as applied even without rows: version 7 with no lists gives
    // version 7 and applied. Version 0 with one skill gives no version but is still applied, and
    // version 0 with no usable rows is not applied.
    if (document.version >= 1) {
        update.version = document.version;
        update.applied = true;
    } else {
        update.applied = changed;
    }
    return update;
}

std::optional<CatalogUpdate> apply(const CatalogContents& held, QByteArrayView documentBytes)
{
    // A rejected document is not logged here: the caller decides what its failure means.
    std::optional<RemoteCatalog> document;
    // Only decoding errors become an empty result; any other exception passes through to the
    // caller.
    try {
        document = RemoteCatalog::fromDocument(documentBytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    return apply(held, *document);
}

} // namespace catalogapply

} // namespace quillmar
