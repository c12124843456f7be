/*
 * Converts solutions and the records inside them to and from JSON, and works out from their fields
 * what a solution requires, which capture routes reach it and which operation tags it falls under.
 * Nested records are coded by their own encode and decode. The two requirement lists come from one
 * prefix filter. The tag match builds on needsCapture and captureBindings, and the latter finds
 * jobs by cutting route targets of the form "<solution>/<job>". Nothing is cached: answers are
 * computed from the current fields at each call.
 */
#include "models/Solutions/Solution.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar {

namespace {

// Both views point into the string given to cutTarget, so they must not outlive it.
struct TargetPieces {
    QStringView solutionID;
    QStringView jobID;
};

// A capture target cut at "/" into two non-empty pieces: empty pieces before the first
// one are skipped, and everything after the "/" that ends the first piece is the second,
// further "/" included. None unless exactly two pieces result.
std::optional<TargetPieces> cutTarget(QStringView target)
{
    // Start of the piece being collected. A "/" found right at this position closes an empty
    // piece, which is skipped by moving the start past it.
    qsizetype start = 0;
    for (qsizetype i = 0; i < target.size(); ++i) {
        if (target[i] != u'/')
            continue;
        // In "//a/b/c" the first two "/" only move the start to 2. The "/" at 3 then closes "a"
        // and leaves "b/c" as the second piece.
        if (i > start) {
            const QStringView rest = target.mid(i + 1);
            // "a/" names no job.
            if (rest.isEmpty())
                return std::nullopt;
            return TargetPieces{target.mid(start, i - start), rest};
        }
        start = i + 1;
    }
    // Reached when no "/" follows a non-empty piece, as in "", "a" or "//a".
    return std::nullopt;
}

// Both halves of `requires` come from this one test, so an entry lands in exactly one of
// runtimeRequirements and captureRequirements. An absent list gives an empty result.
QStringList requirementsWithPrefix(const std::optional<QStringList>& requirements, bool capture)
{
    QStringList out;
    if (!requirements)
        return out;
    for (const QString& entry : *requirements) {
        // With `capture` false, "browser" is kept (false == false) and "quillmar.capture.glasses"
        // is dropped (true == false).
        if (entry.startsWith(Solution::captureRequirementPrefix) == capture)
            out.append(entry);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------
// BotStyle

BotStyle::BotStyle(QString id, QString name, std::optional<QString> group, std::optional<QString> symbol,
                   std::optional<QString> blurb, QString prompt)
    : id(std::move(id)),
      name(std::move(name)),
      group(std::move(group)),
      symbol(std::move(symbol)),
      blurb(std::move(blurb)),
      prompt(std::move(prompt))
{
}

QString BotStyle::promptLine() const
{
    // The local may share its name with the namespace: before "::" the language looks up only
    // namespaces and types, so the call still finds text::trimmed.
    const QString text = text::trimmed(prompt);
    if (text.isEmpty())
        return QString(u"STYLE: " + name + u'.');
    return QString(u"STYLE - " + name + u":\n" + text);
}

QStringList BotStyle::groups(const QList<BotStyle>& styles)
{
    QStringList out;
    for (const BotStyle& style : styles) {
        // An absent and an empty group are treated alike. Names are compared exactly, so "Tone"
        // and "tone" count as two groups.
        if (style.group && !style.group->isEmpty() && !out.contains(*style.group))
            out.append(*style.group);
    }
    return out;
}

// The keys must stay the ones decode reads. Losing "id" or "name" would make a written style
// unreadable, as those two have no fallback.
void BotStyle::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"group", group);
    out.write(u"symbol", symbol);
    out.write(u"blurb", blurb);
    out.write(u"prompt", prompt);
}

// A missing prompt becomes empty text, which promptLine answers with its short form.
BotStyle BotStyle::decode(const JsonObjectReader& in)
{
    BotStyle style;
    style.id = in.required<QString>(u"id");
    style.name = in.required<QString>(u"name");
    style.group = in.optional<QString>(u"group");
    style.symbol = in.optional<QString>(u"symbol");
    style.blurb = in.optional<QString>(u"blurb");
    style.prompt = in.defaulted<QString>(u"prompt", {});
    return style;
}

// ---------------------------------------------------------------------------------------
// CaptureRequirementFacet

bool CaptureRequirementFacet::wantsStream(QStringView requirement)
{
    // Only the first "#" cuts. "x#photo#stream" has the single facet "photo#stream" and so does
    // not ask for the stream.
    const qsizetype hash = requirement.indexOf(u'#');
    if (hash < 0)
        return false;
    // Facets are compared whole and with exact case: "x#photo+stream" matches, "x#streaming" does
    // not. The pieces are views into the requirement, so nothing is copied.
    for (const QStringView facet : requirement.mid(hash + 1).split(u'+', Qt::SkipEmptyParts)) {
        if (facet == u"stream")
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// SolutionJob

SolutionJob::SolutionJob(QString id, QString name, QString symbol, QString recipeID, std::optional<QString> prompt,
                         bool needsRepo, QStringList connectorIDs, std::optional<QString> schemaID,
                         std::optional<QString> contractID, QStringList capabilities,
                         std::optional<QString> captureRequirement, std::optional<QString> visionModelID,
                         std::optional<QStringList> saysLike)
    : id(std::move(id)),
      name(std::move(name)),
      symbol(std::move(symbol)),
      recipeID(std::move(recipeID)),
      prompt(std::move(prompt)),
      needsRepo(needsRepo),
      connectorIDs(std::move(connectorIDs)),
      schemaID(std::move(schemaID)),
      contractID(std::move(contractID)),
      capabilities(std::move(capabilities)),
      captureRequirement(std::move(captureRequirement)),
      visionModelID(std::move(visionModelID)),
      saysLike(std::move(saysLike))
{
}

bool SolutionJob::wantsStream() const
{
    // The presence test must come first, because an absent optional must not be dereferenced.
    return captureRequirement && CaptureRequirementFacet::wantsStream(*captureRequirement);
}

void SolutionJob::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"symbol", symbol);
    out.write(u"recipeID", recipeID);
    out.write(u"prompt", prompt);
    out.write(u"needsRepo", needsRepo);
    out.write(u"connectorIDs", connectorIDs);
    out.write(u"schemaID", schemaID);
    out.write(u"contractID", contractID);
    out.write(u"capabilities", capabilities);
    out.write(u"captureRequirement", captureRequirement);
    out.write(u"visionModelID", visionModelID);
    out.write(u"saysLike", saysLike);
}

// Only id, name and recipeID have no fallback. The remaining keys may be missing and then give a
// default value or an absent optional.
SolutionJob SolutionJob::decode(const JsonObjectReader& in)
{
    SolutionJob job;
    job.id = in.required<QString>(u"id");
    job.name = in.required<QString>(u"name");
    // The default is named again because this assignment replaces the member's initial value. An
    // empty fallback would leave the job without a symbol.
    job.symbol = in.defaulted<QString>(u"symbol", kDefaultSymbol.toString());
    job.recipeID = in.required<QString>(u"recipeID");
    job.prompt = in.optional<QString>(u"prompt");
    job.needsRepo = in.defaulted<bool>(u"needsRepo", false);
    job.connectorIDs = in.defaulted<QStringList>(u"connectorIDs", {});
    job.schemaID = in.optional<QString>(u"schemaID");
    job.contractID = in.optional<QString>(u"contractID");
    job.capabilities = in.defaulted<QStringList>(u"capabilities", {});
    // Absent and empty must stay apart here, since needsCapture asks only whether a value is
    // present.
    job.captureRequirement = in.optional<QString>(u"captureRequirement");
    job.visionModelID = in.optional<QString>(u"visionModelID");
    job.saysLike = in.optional<QStringList>(u"saysLike");
    return job;
}

// ---------------------------------------------------------------------------------------
// Solution

void Solution::BotProfile::encode(JsonObjectWriter& out) const
{
    out.write(u"color", color);
    out.write(u"agent", agent);
    out.write(u"helpsWith", helpsWith);
    out.write(u"styles", styles);
}

// No key is required, so an empty JSON object decodes to a profile with nothing set.
Solution::BotProfile Solution::BotProfile::decode(const JsonObjectReader& in)
{
    BotProfile profile;
    profile.color = in.optional<QString>(u"color");
    profile.agent = in.optional<QString>(u"agent");
    profile.helpsWith = in.optional<QString>(u"helpsWith");
    profile.styles = in.optional<QList<BotStyle>>(u"styles");
    return profile;
}

Solution::Solution(QString id, QString name, QString tagline, QString blurb, QString symbol,
                   std::optional<QString> accent, bool featured, QStringList industries, QStringList operations,
                   QStringList capabilities, QStringList requirements, std::optional<QStringList> machineRequirements,
                   QList<SolutionJob> jobs, QStringList connectorIDs, QStringList skillIDs, QStringList mcpServerIDs,
                   std::optional<BotProfile> bot, std::optional<QStringList> recommendedFor)
    : id(std::move(id)),
      name(std::move(name)),
      tagline(std::move(tagline)),
      blurb(std::move(blurb)),
      symbol(std::move(symbol)),
      accent(std::move(accent)),
      featured(featured),
      industries(std::move(industries)),
      operations(std::move(operations)),
      capabilities(std::move(capabilities)),
      requirements(std::move(requirements)),
      machineRequirements(std::move(machineRequirements)),
      jobs(std::move(jobs)),
      connectorIDs(std::move(connectorIDs)),
      skillIDs(std::move(skillIDs)),
      mcpServerIDs(std::move(mcpServerIDs)),
      bot(std::move(bot)),
      recommendedFor(std::move(recommendedFor))
{
}

QStringList Solution::runtimeRequirements() const
{
    return requirementsWithPrefix(machineRequirements, false);
}

QStringList Solution::captureRequirements() const
{
    return requirementsWithPrefix(machineRequirements, true);
}

bool Solution::needsCapture() const
{
    // Either source is enough. A solution without `requires` still needs capture when one of its
    // jobs does, so captureRequirements alone does not answer the question.
    if (!captureRequirements().isEmpty())
        return true;
    for (const SolutionJob& job : jobs) {
        if (job.captureRequirement)
            return true;
    }
    return false;
}

// For a solution "s" with jobs "x" and "y", a route with job "s/x" and suggested jobs "s/y", "s/x"
// and "t/x" gives two bindings, x then y. The repeated "s/x" is dropped and "t/x" belongs to
// another solution.
QList<SolutionCaptureBinding> Solution::captureBindings(const QList<CaptureRoute>& routes) const
{
    QList<SolutionCaptureBinding> out;
    for (const CaptureRoute& route : routes) {
        // The route's own job goes first, so its binding comes before those of the suggested jobs.
        QStringList targets{route.job};
        targets.append(route.also);
        for (const QString& target : targets) {
            // The pieces are views into `target`, which stays alive in `targets` for the whole
            // loop.
            const std::optional<TargetPieces> pieces = cutTarget(target);
            if (!pieces || pieces->solutionID != id)
                continue;
            // A target naming a job this solution lacks is passed over silently. If two jobs
            // shared an id, only the first would be bound.
            const auto job = std::find_if(jobs.begin(), jobs.end(),
                                          [&](const SolutionJob& candidate) { return candidate.id == pieces->jobID; });
            if (job == jobs.end())
                continue;
            // The check runs over the bindings of all routes so far and compares ids, so two
            // routes with the same id yield one binding per job.
            const bool bound = std::any_of(out.begin(), out.end(), [&](const SolutionCaptureBinding& binding) {
                return binding.job.id == job->id && binding.route.id == route.id;
            });
            // Job and route are copied, so a binding stays usable after the solution or the route
            // list has gone.
            if (!bound)
                out.append(SolutionCaptureBinding{*job, route});
        }
    }
    return out;
}

bool Solution::hasCaptureBinding(const QList<CaptureRoute>& routes) const
{
    return !captureBindings(routes).isEmpty();
}

bool Solution::matches(QStringView operation, const QList<CaptureRoute>& routes) const
{
    // An explicit tag settles the matter before the jobs or routes are searched.
    if (operations.contains(operation))
        return true;
    if (operation == SolutionOperation::glassesID)
        return needsCapture();
    if (operation == SolutionOperation::browserID)
        return hasCaptureBinding(routes);
    return false;
}

std::optional<SolutionJob> Solution::firstJob() const
{
    // Calling first() on an empty list is not allowed, hence the test.
    if (jobs.isEmpty())
        return std::nullopt;
    return jobs.first();
}

void Solution::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"tagline", tagline);
    out.write(u"blurb", blurb);
    out.write(u"symbol", symbol);
    out.write(u"accent", accent);
    out.write(u"featured", featured);
    out.write(u"industries", industries);
    out.write(u"operations", operations);
    out.write(u"capabilities", capabilities);
    out.write(u"requirements", requirements);
    // The one key here that differs from its member's name. decode must read the same key, or the
    // requirements would be lost on a round trip.
    out.write(u"requires", machineRequirements);
    out.write(u"jobs", jobs);
    out.write(u"connectorIDs", connectorIDs);
    out.write(u"skillIDs", skillIDs);
    out.write(u"mcpServerIDs", mcpServerIDs);
    out.write(u"bot", bot);
    out.write(u"recommendedFor", recommendedFor);
}

// An object with only "id" and "name" is enough. It gives a solution without jobs, for which
// firstJob returns none.
Solution Solution::decode(const JsonObjectReader& in)
{
    Solution solution;
    solution.id = in.required<QString>(u"id");
    solution.name = in.required<QString>(u"name");
    solution.tagline = in.defaulted<QString>(u"tagline", {});
    solution.blurb = in.defaulted<QString>(u"blurb", {});
    // Inside this class the name means the solution's own default, "square.grid.2x2", not the
    // "bolt" of a job.
    solution.symbol = in.defaulted<QString>(u"symbol", kDefaultSymbol.toString());
    solution.accent = in.optional<QString>(u"accent");
    solution.featured = in.defaulted<bool>(u"featured", false);
    solution.industries = in.defaulted<QStringList>(u"industries", {});
    solution.operations = in.defaulted<QStringList>(u"operations", {});
    solution.capabilities = in.defaulted<QStringList>(u"capabilities", {});
    solution.requirements = in.defaulted<QStringList>(u"requirements", {});
    solution.machineRequirements = in.optional<QStringList>(u"requires");
    solution.jobs = in.defaulted<QList<SolutionJob>>(u"jobs", {});
    solution.connectorIDs = in.defaulted<QStringList>(u"connectorIDs", {});
    solution.skillIDs = in.defaulted<QStringList>(u"skillIDs", {});
    solution.mcpServerIDs = in.defaulted<QStringList>(u"mcpServerIDs", {});
    solution.bot = in.optional<BotProfile>(u"bot");
    solution.recommendedFor = in.optional<QStringList>(u"recommendedFor");
    return solution;
}

// These defaulted definitions copy, move and destroy member by member, so a new field is covered
// without a change here. It still has to be added to encode, decode and the record field list by
// hand.
SolutionJob::SolutionJob(const SolutionJob& other) = default;
SolutionJob::SolutionJob(SolutionJob&& other) noexcept = default;
SolutionJob& SolutionJob::operator=(const SolutionJob& other) = default;
SolutionJob& SolutionJob::operator=(SolutionJob&& other) noexcept = default;
SolutionJob::~SolutionJob() = default;

// The noexcept on the moves is a promise: if moving a member threw, the program would end.
Solution::Solution(const Solution& other) = default;
Solution::Solution(Solution&& other) noexcept = default;
Solution& Solution::operator=(const Solution& other) = default;
Solution& Solution::operator=(Solution&& other) noexcept = default;
Solution::~Solution() = default;

} // namespace quillmar
