/*
 * Builds ready-made automations in code and turns templates and their asks into JSON and back.
 * Both factories take the same path: settle on a recipe, put it into an action with a prompt, pair
 * that with a trigger, and let a shared helper add the common settings. One starts from a
 * solution's job and may yield nothing; the other picks from lists of recipes and skills and
 * yields a template even when both lists are empty. Each encode and decode pair has to agree on
 * its key names.
 */
#include "models/AutomationRules/AutomationTemplate.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/Uuid.h"
#include "models/Skills/SkillCatalog.h"
#include "models/Solutions/Solution.h"

namespace quillmar {

namespace {

constexpr QStringView kManualLaunchEvent = u"manual.launch";
constexpr QStringView kCaptureReadyEvent = u"capture.collection.ready";
// One text serves as the recipe id, the skill id and the template id in the factory below, so
// changing it moves all three at once.
constexpr QStringView kCaptureIngestionID = u"capture-ingestion";
constexpr QStringView kCaptureIngestionName = u"Organize new captures";
constexpr QStringView kCaptureIngestionSymbol = u"square.stack.3d.up";
// The placeholders in double braces stay in the text as they are; nothing in the factory fills
// them. The prompt also names the capture-ingestion skill and the `quillmar-result` block, which
// match the two skill ids the factory looks up, so a rename has to be made in both places.
constexpr QStringView kCaptureIngestionPrompt =
    u"A new capture collection is staged in /app/inbox — the stored originals plus a `_collection.json` sidecar "
    u"holding each asset's read-only metadata. Source {{data.sourceID}}, destination {{data.destination}}, "
    u"{{data.assetCount}} assets. Follow the capture-ingestion skill to organize them — group by time and place, "
    u"flag duplicates, pick best shots, tag what you can see — and finish with the `capture-manifest@1` record in a "
    u"single fenced `quillmar-result` block.";

// A recipe with the fixed settings both factories use where they make one themselves.
WorkerRecipe madeRecipe(QString id, QString role, QString symbol, QString runtime)
{
    WorkerRecipe recipe;
    recipe.id = std::move(id);
    recipe.section = RecipeSection::general;
    recipe.role = std::move(role);
    recipe.tagline = QString();
    recipe.symbol = std::move(symbol);
    recipe.inside = {};
    recipe.image = WorkerRecipe::kDefaultImage.toString();
    recipe.packID = std::nullopt;
    recipe.runtime = std::move(runtime);
    recipe.backend = std::nullopt;
    recipe.cpus = 2;
    recipe.memory = QStringLiteral("2g");
    return recipe;
}

// The settings both factories share: enabled, automatic placement, one plain notification,
// six a minute with a one-minute de-duplication window, one run at a time, waiting.
Automation madeAutomation(const QString& name, Trigger trigger, AutomationAction action)
{
    // The id is drawn anew on each call, so two automations made from the same input differ in it,
    // while the template ids chosen by the callers stay the same.
    return Automation(uuidText(randomUuid()), name, true, std::move(trigger), {}, std::nullopt, std::move(action),
                      RuntimePreference::automatic(), {ResultHandler::notify(std::nullopt, std::nullopt)},
                      RateLimit{6, 60, std::nullopt}, Concurrency::serialize(), AutomationStatus::waiting,
                      std::nullopt, std::nullopt);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Ask

void AutomationTemplate::Ask::encode(JsonObjectWriter& out) const
{
    // The text is written for just two kinds, and under different keys: a connector's goes to "id"
    // beside its kind, an unknown ask's goes to "kind" itself.
    switch (kind) {
    case Kind::connector:
        out.write(u"kind", rawValue(kind));
        out.write(u"id", text);
        return;
    case Kind::unknown:
        out.write(u"kind", text);
        return;
    default:
        out.write(u"kind", rawValue(kind));
        return;
    }
}

AutomationTemplate::Ask AutomationTemplate::Ask::decode(const JsonObjectReader& in)
{
    const QString kindText = in.required<QString>(u"kind");
    const std::optional<Kind> known = enumFromRawValue<Kind>(kindText);
    // The word "unknown" may itself match an enumerator, so it is caught here together with
    // unmatched texts and kept as the ask's text. Passed on to `of`, it would lose that text, and
    // encode would write an empty kind.
    if (!known || *known == Kind::unknown)
        return unknownKind(kindText);
    // An id is demanded for a connector alone; a connector without one fails the read.
    if (*known == Kind::connector)
        return connector(in.required<QString>(u"id"));
    return of(*known);
}

// ---------------------------------------------------------------------------------------
// AutomationTemplate

AutomationTemplate::AutomationTemplate(QString id, QString name, QString tagline, QString symbol,
                                       std::optional<QString> solutionID, Automation automation, QList<Ask> asks)
    : id(std::move(id)), name(std::move(name)), tagline(std::move(tagline)), symbol(std::move(symbol)),
      solutionID(std::move(solutionID)), automation(std::move(automation)), asks(std::move(asks))
{
}

std::optional<AutomationTemplate> AutomationTemplate::fromSolutionJob(const Solution& solution, const SolutionJob& job)
{
    // The job's recipe id becomes the id of the recipe made below, so a job without one gives the
    // action nothing to run.
    if (job.recipeID.isEmpty())
        return std::nullopt;
    const WorkerRecipe recipe =
        madeRecipe(job.recipeID, job.name, job.symbol, WorkerRecipe::kDefaultRuntime.toString());
    // The action receives the solution's connectors together with the job's own, as the job runs
    // outside its solution once adopted.
    AutomationAction action(solution.id, job.id, job.name, recipe, {}, {}, solution.connectorIDs + job.connectorIDs,
                            job.prompt, std::nullopt, std::nullopt);
    Trigger trigger(kManualLaunchEvent.toString(), std::nullopt, std::nullopt);
    // Job "b" of solution "a" gets the template id "a/b". The automation starts by hand as made
    // here, and the single ask is for a schedule.
    return AutomationTemplate(QString(solution.id + u'/' + job.id), job.name, solution.tagline, job.symbol, solution.id,
                              madeAutomation(job.name, std::move(trigger), std::move(action)),
                              {Ask::of(Ask::Kind::schedule)});
}

AutomationTemplate AutomationTemplate::captureIngestion()
{
    return captureIngestion(RecipeCatalog::recipes(), SkillCatalog::builtInSkills());
}

AutomationTemplate AutomationTemplate::captureIngestion(const QList<WorkerRecipe>& builtInRecipes,
                                                        const QList<Skill>& builtInSkills)
{
    // The first recipe with the exact id wins; later ones with the same id are not looked at.
    std::optional<WorkerRecipe> recipe;
    for (const WorkerRecipe& candidate : builtInRecipes) {
        if (candidate.id == kCaptureIngestionID) {
            recipe = candidate;
            break;
        }
    }
    // Making a recipe when none matched guarantees that `recipe` holds a value when it is
    // dereferenced for the action.
    if (!recipe)
        recipe = madeRecipe(kCaptureIngestionID.toString(), QStringLiteral("Capture Ingestion"),
                            kCaptureIngestionSymbol.toString(), QStringLiteral("pi"));

    QList<Skill> skills;
    // Looping over the wanted ids on the outside fixes the order of the result, whatever the order
    // of `builtInSkills`. The inner break takes one skill per id, and an id without a match is
    // passed over, so the list ends with zero to two skills.
    for (const QStringView skillID : {kCaptureIngestionID, QStringView(u"quillmar-result")}) {
        for (const Skill& skill : builtInSkills) {
            if (skill.id == skillID) {
                skills.append(skill);
                break;
            }
        }
    }

    const QString name = kCaptureIngestionName.toString();
    AutomationAction action(QStringLiteral("capture"), QStringLiteral("organize-captures"), name, *recipe, {},
                            std::move(skills), {}, kCaptureIngestionPrompt.toString(), std::nullopt, std::nullopt);
    Trigger trigger(kCaptureReadyEvent.toString(), QStringLiteral("capture://*"), std::nullopt);
    return AutomationTemplate(kCaptureIngestionID.toString(), name,
                              QStringLiteral("New capture collection → an organized capture-manifest@1"),
                              kCaptureIngestionSymbol.toString(), std::nullopt,
                              madeAutomation(name, std::move(trigger), std::move(action)), {});
}

void AutomationTemplate::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"tagline", tagline);
    out.write(u"symbol", symbol);
    out.write(u"solutionID", solutionID);
    out.write(u"automation", automation);
    out.write(u"asks", asks);
}

AutomationTemplate AutomationTemplate::decode(const JsonObjectReader& in)
{
    // Apart from `solutionID`, each member must be present: an empty "asks" list is accepted, a
    // missing one fails the read.
    return AutomationTemplate(in.required<QString>(u"id"), in.required<QString>(u"name"),
                              in.required<QString>(u"tagline"), in.required<QString>(u"symbol"),
                              in.optional<QString>(u"solutionID"), in.required<Automation>(u"automation"),
                              in.required<QList<Ask>>(u"asks"));
}

} // namespace quillmar
