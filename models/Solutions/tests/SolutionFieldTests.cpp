// Every member of the solution records counts for equality, hashing and, where they have
// one, the JSON form.

#include "models/Solutions/AgentCapabilityProfile.h"
#include "models/Solutions/JobContractValidator.h"
#include "models/Solutions/Solution.h"
#include "models/Solutions/SolutionInstallLock.h"
#include "models/Solutions/SolutionResolver.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Sets only the id, name and recipe and leaves the rest at its defaults, so the changes below can
// go from unset to set. Each caller gets its own copy.
SolutionJob sampleJob()
{
    SolutionJob job;
    job.id = q("review");
    job.name = q("Review a pull request");
    job.recipeID = q("reviewer");
    return job;
}

TEST(SolutionFields, StylesAndJobs)
{
    // Each entry pairs a label with a function that alters one member. The new value has to differ
    // from the sample's, or the record would stay equal and the entry would show nothing. Group,
    // symbol and blurb start absent here, so their entries also tell absent from present.
    checkFieldChanges<BotStyle>(BotStyle(q("terse"), q("Terse"), std::nullopt, std::nullopt, std::nullopt, q("Be brief.")), {
        {"id", [](BotStyle& s) { s.id = q("warm"); }},
        {"name", [](BotStyle& s) { s.name = q("Warm"); }},
        {"group", [](BotStyle& s) { s.group = q("Tone"); }},
        {"symbol", [](BotStyle& s) { s.symbol = q("sun.max"); }},
        {"blurb", [](BotStyle& s) { s.blurb = q("Short answers"); }},
        {"prompt", [](BotStyle& s) { s.prompt = q("Be very brief."); }},
    });

    // The last two entries both start from an unset saysLike: one sets a word, the other an empty
    // list. A set but empty list must not be taken for an unset one. The needsRepo entry is a
    // change only because the default is false.
    checkFieldChanges<SolutionJob>(sampleJob(), {
        {"id", [](SolutionJob& j) { j.id = q("merge"); }},
        {"name", [](SolutionJob& j) { j.name = q("Merge"); }},
        {"symbol", [](SolutionJob& j) { j.symbol = q("arrow.merge"); }},
        {"recipeID", [](SolutionJob& j) { j.recipeID = q("merger"); }},
        {"prompt", [](SolutionJob& j) { j.prompt = q("Review it"); }},
        {"needsRepo", [](SolutionJob& j) { j.needsRepo = true; }},
        {"connectorIDs", [](SolutionJob& j) { j.connectorIDs = {q("github")}; }},
        {"schemaID", [](SolutionJob& j) { j.schemaID = q("invoice@1"); }},
        {"contractID", [](SolutionJob& j) { j.contractID = q("disk-report@1"); }},
        {"capabilities", [](SolutionJob& j) { j.capabilities = {q("Reads diffs")}; }},
        {"captureRequirement", [](SolutionJob& j) { j.captureRequirement = q("quillmar.capture.glasses#photo"); }},
        {"visionModelID", [](SolutionJob& j) { j.visionModelID = q("gpt-4o"); }},
        {"saysLike", [](SolutionJob& j) { j.saysLike = QStringList{q("review")}; }},
        {"no words rather than none", [](SolutionJob& j) { j.saysLike = QStringList{}; }},
    });
}

// The bot profile is checked alone first and then as one member of a solution, where a change from
// no bot to some bot has to be noticed.
TEST(SolutionFields, SolutionsAndTheirBots)
{
    // Only the color is set, so the other three entries go from absent to present, while the color
    // entry swaps one value for another.
    Solution::BotProfile bot;
    bot.color = q("gris");
    checkFieldChanges<Solution::BotProfile>(bot, {
        {"color", [](Solution::BotProfile& b) { b.color = q("azul"); }},
        {"agent", [](Solution::BotProfile& b) { b.agent = q("claude"); }},
        {"helpsWith", [](Solution::BotProfile& b) { b.helpsWith = q("Reviews"); }},
        {"styles", [](Solution::BotProfile& b) {
             // The list holds a complete style, built with the same arguments as the sample in the
             // test above.
             b.styles = QList<BotStyle>{BotStyle(q("terse"), q("Terse"), std::nullopt, std::nullopt, std::nullopt, q("Be brief."))};
         }},
    });

    Solution sample;
    sample.id = q("dev");
    sample.name = q("Developer");
    sample.tagline = q("Ship code");
    sample.blurb = q("Reviews and merges");
    // One job is needed here: clearing the list must change something, and the entry for a job's
    // prompt indexes the first element.
    sample.jobs = {sampleJob()};
    // Two entries touch the jobs for different reasons. Clearing takes the count from 1 to 0,
    // while the changed prompt keeps the count and is seen only if the jobs themselves are
    // compared. The last entry sets machineRequirements to an empty list, which must differ from
    // leaving it unset; requirements is a plain list and has no such case.
    checkFieldChanges<Solution>(sample, {
        {"id", [](Solution& s) { s.id = q("ops"); }},
        {"name", [](Solution& s) { s.name = q("Operations"); }},
        {"tagline", [](Solution& s) { s.tagline = q("Keep it running"); }},
        {"blurb", [](Solution& s) { s.blurb = q("Watches servers"); }},
        {"symbol", [](Solution& s) { s.symbol = q("server.rack"); }},
        {"accent", [](Solution& s) { s.accent = q("#112233"); }},
        {"featured", [](Solution& s) { s.featured = true; }},
        {"industries", [](Solution& s) { s.industries = {q("software")}; }},
        {"operations", [](Solution& s) { s.operations = {q("browser")}; }},
        {"capabilities", [](Solution& s) { s.capabilities = {q("Reviews code")}; }},
        {"requirements", [](Solution& s) { s.requirements = {q("A GitHub account")}; }},
        {"machineRequirements", [](Solution& s) { s.machineRequirements = QStringList{q("git")}; }},
        {"jobs", [](Solution& s) { s.jobs.clear(); }},
        {"a job's prompt", [](Solution& s) { s.jobs[0].prompt = q("Go"); }},
        {"connectorIDs", [](Solution& s) { s.connectorIDs = {q("github")}; }},
        {"skillIDs", [](Solution& s) { s.skillIDs = {q("tdd")}; }},
        {"mcpServerIDs", [](Solution& s) { s.mcpServerIDs = {q("filesystem")}; }},
        {"bot", [](Solution& s) { s.bot = Solution::BotProfile{q("gris"), std::nullopt, std::nullopt, std::nullopt}; }},
        {"recommendedFor", [](Solution& s) { s.recommendedFor = QStringList{q("startup")}; }},
        {"no machine requirements rather than none", [](Solution& s) { s.machineRequirements = QStringList{}; }},
    });
}

TEST(SolutionFields, TagsAndBindingsHaveNoJson)
{
    // Braces fill the members in the order id, name, symbol, so a new or moved member needs a
    // matching change here and in the operation below.
    checkFieldChanges<SolutionIndustry>(SolutionIndustry{q("health"), q("Health"), q("cross")}, {
        {"id", [](SolutionIndustry& i) { i.id = q("law"); }},
        {"name", [](SolutionIndustry& i) { i.name = q("Law"); }},
        {"symbol", [](SolutionIndustry& i) { i.symbol = q("scale"); }},
    });
    checkFieldChanges<SolutionOperation>(SolutionOperation{q("glasses"), q("Glasses"), q("eyeglasses")}, {
        {"id", [](SolutionOperation& o) { o.id = q("browser"); }},
        {"name", [](SolutionOperation& o) { o.name = q("Browser"); }},
        {"symbol", [](SolutionOperation& o) { o.symbol = q("safari"); }},
    });
    // A binding holds a whole job and a whole route. Each entry changes one member inside them and
    // not the id, so comparing ids alone would not be enough.
    checkFieldChanges<SolutionCaptureBinding>(
        SolutionCaptureBinding{sampleJob(), CaptureRoute(q("gh"), q("github.com"), std::nullopt, q("dev/review"))}, {
            {"job", [](SolutionCaptureBinding& b) { b.job.name = q("Merge"); }},
            {"route", [](SolutionCaptureBinding& b) { b.route.host = q("gitlab.com"); }},
        });
}

TEST(SolutionFields, ProfilesAndLocks)
{
    // The fallback profile must start with something in its shimmed list, or clearing it would
    // change nothing. The last entry stores an empty QString in the optional, which is then set
    // and must differ from std::nullopt.
    checkFieldChanges<AgentCapabilityProfile>(AgentCapabilityProfile::fallback(q("codex")), {
        {"runtime", [](AgentCapabilityProfile& p) { p.runtime = q("claude-code"); }},
        {"displayName", [](AgentCapabilityProfile& p) { p.displayName = q("Codex"); }},
        {"capabilities", [](AgentCapabilityProfile& p) { p.capabilities = {q("shell")}; }},
        {"shimmed", [](AgentCapabilityProfile& p) { p.shimmed.clear(); }},
        {"source", [](AgentCapabilityProfile& p) { p.source = q("probed"); }},
        {"probedVersion", [](AgentCapabilityProfile& p) { p.probedVersion = q("1.2.3"); }},
        {"an empty probed version rather than none", [](AgentCapabilityProfile& p) { p.probedVersion = QString(); }},
    });

    // The automatic flag starts true so that false is a change, and one pin is present so that its
    // hash can be replaced.
    const SolutionInstallLock lock(q("dev"), q("quillmar.general"), q("1.0.0"), q("claude-code"), true, sampleDate(),
                                   {{q("tdd"), q("sha256:1")}});
    // The skillPins entry keeps the key and changes only the hash, so comparing the pinned ids
    // would miss it.
    checkFieldChanges<SolutionInstallLock>(lock, {
        {"solutionID", [](SolutionInstallLock& l) { l.solutionID = q("ops"); }},
        {"resolvedPackID", [](SolutionInstallLock& l) { l.resolvedPackID = q("quillmar.web"); }},
        {"resolvedPackVersion", [](SolutionInstallLock& l) { l.resolvedPackVersion = q("1.0.1"); }},
        {"resolvedRuntime", [](SolutionInstallLock& l) { l.resolvedRuntime = q("codex"); }},
        {"automatic", [](SolutionInstallLock& l) { l.automatic = false; }},
        {"resolvedAt", [](SolutionInstallLock& l) { l.resolvedAt = sampleDate(1); }},
        {"skillPins", [](SolutionInstallLock& l) { l.skillPins[q("tdd")] = q("sha256:2"); }},
    });
    // The new hashes, ending in 0 and 3, occur in neither member of the sample, so a change never
    // makes pinned and current equal.
    checkFieldChanges<SolutionInstallLock::Drift>(SolutionInstallLock::Drift{q("sha256:1"), q("sha256:2")}, {
        {"pinned", [](SolutionInstallLock::Drift& d) { d.pinned = q("sha256:0"); }},
        {"current", [](SolutionInstallLock::Drift& d) { d.current = q("sha256:3"); }},
    });
}

TEST(SolutionFields, ResolutionsAndIssuesHaveNoJson)
{
    // Only the runtime is set. The pack starts absent and agentCompatible must start true, as its
    // entry sets it to false.
    SolutionResolution resolution;
    resolution.runtime = q("claude-code");
    checkFieldChanges<SolutionResolution>(resolution, {
        {"pack", [](SolutionResolution& r) {
             // A pack with nothing but an id is enough, since the step tested is from no pack to
             // some pack.
             RuntimePack pack;
             pack.id = q("quillmar.general");
             r.pack = pack;
         }},
        {"runtime", [](SolutionResolution& r) { r.runtime = q("codex"); }},
        {"missingPackCapabilities", [](SolutionResolution& r) { r.missingPackCapabilities = {q("gpu")}; }},
        {"agentCompatible", [](SolutionResolution& r) { r.agentCompatible = false; }},
        {"missingAgentCapabilities", [](SolutionResolution& r) { r.missingAgentCapabilities = {q("mcp")}; }},
        {"shimmedCapabilities", [](SolutionResolution& r) { r.shimmedCapabilities = {q("structured_output")}; }},
    });

    // The slot starts absent, as for an issue about a contract as a whole. The contract id changes
    // only after the @, so that part counts as well.
    checkFieldChanges<JobContractIssue>(JobContractIssue(JobContractIssue::Severity::error, q("disk-report@1"), std::nullopt, q("No outputs.")), {
        {"severity", [](JobContractIssue& i) { i.severity = JobContractIssue::Severity::warning; }},
        {"contractID", [](JobContractIssue& i) { i.contractID = q("disk-report@2"); }},
        {"slotID", [](JobContractIssue& i) { i.slotID = q("files"); }},
        {"message", [](JobContractIssue& i) { i.message = q("Unknown schema."); }},
    });
}

} // namespace
