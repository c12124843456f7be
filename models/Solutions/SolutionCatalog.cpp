/*
 * Builds the catalogue that ships with the program: the solutions with their jobs and prompts, and
 * the industry and operation tags they are filed under. Small helpers turn literals into owned
 * strings and records, one function per solution lists its jobs, and builtInSolutions joins these
 * lists with the remaining fields. The public accessors build their list on the first call and
 * return a reference to that same list from then on. The ids that tie things together (tags,
 * recipes, contracts, schemas, skills) are mostly plain text that is not checked here, so a
 * misspelt one still compiles.
 */
#include "models/Solutions/SolutionCatalog.h"

#include "models/Jobs/JobContractCatalog.h"

#include <initializer_list>

namespace quillmar {

namespace {

// Lets the tables below write a string list as a brace list of literals. The result owns copies of
// the texts, keeps their order and any repeats, and is empty for an empty brace list.
QStringList textList(std::initializer_list<QStringView> items)
{
    QStringList out;
    // size() is unsigned while reserve takes Qt's signed size type, so the conversion is spelled
    // out.
    out.reserve(static_cast<qsizetype>(items.size()));
    for (QStringView item : items)
        out.append(item.toString());
    return out;
}

// Turns "left out" into an absent optional: a view from {} and one on empty text both give none.
// It therefore does not suit a field where empty text has a meaning of its own, such as a job's
// capture requirement.
std::optional<QString> textOrNone(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text.toString();
}

// A built-in job: no extra integrations, no capture, no vision model, no request words.
SolutionJob catalogJob(QStringView id, QStringView name, QStringView symbol, QStringView recipeID, bool needsRepo,
                       QStringView prompt, QStringView contractID = {}, std::initializer_list<QStringView> capabilities = {},
                       QStringView schemaID = {})
{
    // The arguments go by position and many share a type, so a swap would compile unnoticed. The
    // order differs from this helper's own: the constructor takes the prompt before needsRepo, and
    // the schema before the contract and the capabilities. The empty braces are the connector ids.
    // The three absent values at the end are the capture requirement, the vision model and the
    // request words, in that order.
    return SolutionJob(id.toString(), name.toString(), symbol.toString(), recipeID.toString(), textOrNone(prompt),
                       needsRepo, {}, textOrNone(schemaID), textOrNone(contractID), textList(capabilities),
                       std::nullopt, std::nullopt, std::nullopt);
}

// Shared by the Software Engineering, Spec & Discovery and Codebase Health jobs. It fixes the
// recipe and leaves contract, schema and capabilities out, so these jobs differ only in id, name,
// symbol, prompt and whether they need a repository. The two that pass false for the repository,
// "qa-deploy" and "perf-check", work on an app at a URL.
SolutionJob engineeringJob(QStringView id, QStringView name, QStringView symbol, bool needsRepo, QStringView prompt)
{
    return catalogJob(id, name, symbol, u"software-engineering", needsRepo, prompt);
}

// The compiler joins the adjacent literals into one text, so a piece that breaks off mid-sentence
// must end with a space or two words run together. Line breaks exist only where "\n" is written.
// In the commands, "-x" keeps df from listing the memory-backed file systems and keeps du on one
// file system, so a mounted disk is not counted into the folder above it. The two output paths and
// the field names of the plan exist here as prose only: nothing in this code ties them to the
// contract named beside the prompt.
const char16_t diskReportPrompt[] =
    u"Account for the disk on this computer and write a report. Delete nothing, and run no command that removes a "
    u"file.\n"
    u"\n"
    u"Gather the following; when a tool is missing or refuses, note it and keep going:\n"
    u"- \"df -h --output=source,fstype,size,used,avail,pcent,target -x tmpfs -x devtmpfs\" for every mounted file "
    u"system\n"
    u"- \"du -xsh\" on each folder of the home folder, then on the biggest ones a level down\n"
    u"- the trash: \"du -sh ~/.local/share/Trash\" (and \".Trash-$(id -u)\" at the top of each other mounted file "
    u"system)\n"
    u"- the caches: \"du -sh\" on \"~/.cache\" and each folder in it, \"~/.npm\", \"~/.cargo/registry\", "
    u"\"~/go/pkg/mod\", \"~/.gradle/caches\", \"~/.m2/repository\" and \"/var/cache/apt/archives\"\n"
    u"- container images and volumes: \"podman system df\" or \"docker system df\", whichever answers, and "
    u"\"du -sh ~/.local/share/containers\"\n"
    u"- the system journal: \"journalctl --disk-usage\"\n"
    u"- file system snapshots where the root file system takes them: \"btrfs subvolume list /\" or "
    u"\"snapper list\"\n"
    u"\n"
    u"Produce the report as a self-contained HTML artifact in the chat, following the visual-report skill: one short "
    u"plain sentence before the tag, everything else inside it. Write the same document to "
    u"\"./outbox/disk-report.html\".\n"
    u"\n"
    u"Lead with three stat cards: total, free and reclaimable. Then one table per group, biggest first. Each row is a "
    u"path with its measured size and one line on what brings it back, classed REGENERABLE (comes back by itself), "
    u"RECONSTRUCTIBLE (re-downloads), YOURS (never propose deleting) or MANAGED BY THE SYSTEM (the package manager, "
    u"the journal, snapshots). Never round a size.\n"
    u"\n"
    u"Give every category you could not read because permission was denied a row of its own.\n"
    u"\n"
    u"Report the snapshots, and mark any the system or its package manager made before an upgrade as KEEP: they are "
    u"the rollback for that upgrade.\n"
    u"\n"
    u"Also write \"./outbox/clean-plan.json\": an object with \"generatedAt\" (ISO 8601 time), \"freeBytes\" (a "
    u"number) and \"items\", a list of objects with \"path\" (absolute), \"bytes\" (a number), \"category\" (a name), "
    u"\"tier\" (1, 2 or 3) and \"reappears\" (one line). Tier 1 is regenerable caches and build folders, tier 2 "
    u"container images and package caches, tier 3 snapshots, project artifacts and the trash. Absolute paths only, "
    u"and nothing you did not measure.";

// Chat stands first in the returned list, so firstJob of this solution gives the chat and not the
// report.
QList<SolutionJob> macHousekeepingJobs()
{
    // Built as a local because catalogJob leaves the request words absent and they have to be set
    // afterwards. It is the one built-in job that has any.
    SolutionJob diskReport = catalogJob(u"disk-report", u"Disk Report", u"chart.pie", u"general", false,
                                        diskReportPrompt, u"disk-report@1",
                                        {u"Deletes nothing", u"Every byte has a path", u"Runs on this computer"});
    // An entry may hold more than one word: "free up" and "container images" are each a single
    // element of the list.
    diskReport.saysLike = textList({u"disk", u"space", u"storage", u"full", u"free up", u"clean", u"cleanup",
                                    u"caches", u"trash", u"container images", u"gigabytes"});
    // The chat passes {} as its prompt, which textOrNone turns into an absent one. Its contract id
    // is read from the contract catalogue instead of being typed again, so a change of that id
    // carries over. The view on the id needs to last only for the call, since catalogJob copies
    // the text.
    return {
        catalogJob(u"chat", u"Chat", u"bubble.left.and.text.bubble.right", u"general", false, {},
                   JobContractCatalog::botChat().id),
        diskReport,
    };
}

QList<SolutionJob> creativeStudioJobs()
{
    // These jobs share the "frontend" recipe and name no contract or schema. Only "product-launch"
    // asks for a repository at launch.
    return {
        catalogJob(u"product-launch", u"Product Launch", u"shippingbox", u"frontend", true,
                   u"Plan and produce a product launch campaign."),
        catalogJob(u"ad-campaign", u"Ad Campaign", u"megaphone", u"frontend", false,
                   u"Create an ad campaign with copy and creatives."),
        catalogJob(u"youtube", u"YouTube", u"play.rectangle", u"frontend", false,
                   u"Draft a YouTube video: script, thumbnail, description."),
    };
}

QList<SolutionJob> softwareEngineeringJobs()
{
    // The slash commands belong to gstack. The prompts of "ship-feature", "pr-review", "fix-bug",
    // "qa-deploy" and "security-audit" also say how to do the work without it, while
    // "design-review" and "release-notes" name just the command and the goal. Whoever edits one of
    // the first five should keep both branches. "design-review" asks for a repository although it
    // looks at a running app, because its prompt also has the worker fix what it can.
    return {
        engineeringJob(
            u"ship-feature", u"Ship a Feature", u"shippingbox", true,
            u"Implement the requested feature end to end. With gstack available, follow /plan-eng-review, build, "
            u"/review, /qa, then /ship. Otherwise plan it, build it, review your own work for production bugs, add "
            u"tests and open a clean PR. Keep the diff focused and use conventional commits."),
        engineeringJob(
            u"pr-review", u"PR Review", u"checkmark.seal", true,
            u"Review the open pull request like a senior engineer: run /review when gstack is available, otherwise "
            u"review it by hand. Flag only real production risks (correctness, security, missing tests) and leave "
            u"focused inline comments."),
        engineeringJob(
            u"fix-bug", u"Fix a Bug", u"ant", true,
            u"Reproduce the reported bug and fix it with a regression test: /investigate, then /ship when gstack is "
            u"available, otherwise by hand. Open a clean PR with conventional commits."),
        engineeringJob(
            u"qa-deploy", u"QA a Deploy", u"checklist", false,
            u"QA the running app at the URL provided. With gstack, /qa drives a real browser through the critical "
            u"user journeys; otherwise walk the key flows yourself. Report every defect with repro steps and a "
            u"severity."),
        engineeringJob(
            u"design-review", u"Design Review", u"eye.trianglebadge.exclamationmark", true,
            u"Review the running app at the URL with a designer's eye (/design-review). Find visual inconsistency, "
            u"broken hierarchy, drifting spacing, sluggish interactions and generic \"AI-slop\" patterns. Fix what "
            u"you can and list what needs a decision."),
        engineeringJob(
            u"security-audit", u"Security Audit", u"lock.shield", true,
            u"Audit the codebase for vulnerabilities: /cso (OWASP plus STRIDE) with gstack, otherwise an OWASP Top 10 "
            u"review plus a quick threat model. Give every finding a severity and a concrete fix. Make no code "
            u"changes unless asked."),
        engineeringJob(
            u"release-notes", u"Release Notes", u"doc.badge.plus", true,
            u"Write the post-ship documentation (/document-release). Read the actual diff and changelog, say what "
            u"changed for users, and call out anything that breaks them."),
    };
}

QList<SolutionJob> specDiscoveryJobs()
{
    // Here the command stands in brackets and the sentence around it states the goal, so the
    // prompt still reads as a full instruction by itself. All of these jobs need a repository.
    // "plan-tickets" files GitHub issues and fixes the form in which they are reported,
    // owner/repo#number, and "triage-backlog" changes existing issues, which matches the "GitHub"
    // entry in the solution's displayed requirements.
    return {
        engineeringJob(
            u"grill-me", u"Grill Me On This", u"questionmark.bubble", true,
            u"Interview me about this plan until every branch of it is resolved (/grill-with-docs). Do not agree with "
            u"me: find the decisions I skipped, the cases I did not name and the assumptions I did not check. Write "
            u"the conclusions down."),
        engineeringJob(
            u"write-spec", u"Write a Spec", u"doc.text.magnifyingglass", true,
            u"Turn the request into a precise, executable spec before any code is written (/spec; otherwise interview "
            u"for the unresolved decisions first). State what is out of scope and what would make the spec wrong."),
        engineeringJob(
            u"domain-model", u"Sharpen the Domain Model", u"square.stack.3d.up", true,
            u"Sharpen the project's domain model and vocabulary (/domain-modeling). Find terms with two meanings, "
            u"concepts without a name and names that lie, and propose the vocabulary."),
        engineeringJob(
            u"prototype", u"Prototype an Idea", u"hammer.fill", true,
            u"Build a throwaway prototype that answers the design question (/prototype). Learn fast, say what it "
            u"proved, and be explicit that the code is meant to be deleted."),
        engineeringJob(
            u"review-plan", u"Review the Plan", u"person.badge.shield.checkmark", true,
            u"Review the plan the way an engineering manager would before it is built (/plan-eng-review). Attack the "
            u"sequencing, hidden coupling, missing rollback and steps that are secretly two weeks. Say what to cut."),
        engineeringJob(
            u"plan-tickets", u"Break Into Tickets", u"list.bullet.rectangle", true,
            u"Break the work into tracer-bullet tickets (/to-tickets or /wayfinder): each independently shippable, "
            u"smallest first, each with its own acceptance check. File them as GitHub issues and report each issue "
            u"as owner/repo#number."),
        engineeringJob(
            u"triage-backlog", u"Triage the Backlog", u"tray.full", true,
            u"Triage the open issues (/triage): decide whether each is real, reproducible and worth doing, move it "
            u"to the matching state, and close what nobody will do."),
    };
}

QList<SolutionJob> codebaseHealthJobs()
{
    // A job's id is independent of its name: "eng-retro" is shown as "Weekly Retro". The name can
    // change freely, but the id is part of the address "codebase-health/eng-retro", and a capture
    // route that still used an old id would no longer find the job. "perf-check" relies on a real
    // browser, and the solution lists "browser" among its machine requirements.
    return {
        engineeringJob(
            u"health-check", u"Code Health Check", u"stethoscope", true,
            u"Produce a code-quality dashboard (/health). Report what is measurably getting worse, not just what is "
            u"bad."),
        engineeringJob(
            u"eng-retro", u"Weekly Retro", u"calendar.badge.clock", true,
            u"Run a retrospective over the past week's commits, PRs and issues (/retro): what happened against what "
            u"was planned, and the one change that would most improve next week."),
        engineeringJob(
            u"architecture-diagram", u"Diagram the Architecture",
            u"point.topleft.down.curvedto.point.bottomright.up", true,
            u"Diagram how the system fits together, read from the code rather than the docs (/diagram, so the output "
            u"is an editable source file). Note where the real structure disagrees with the documented one."),
        engineeringJob(
            u"deepen-architecture", u"Deepen the Architecture", u"square.3.layers.3d", true,
            u"Find places to make the codebase deeper (/improve-codebase-architecture): wide interfaces hiding "
            u"little, leaking abstractions, one concept spread over many files. Propose before refactoring."),
        engineeringJob(
            u"onboard-me", u"Onboard Me To This Code", u"graduationcap", true,
            u"Teach me this codebase (/learn): its shape first, then the parts I will touch, then the traps. Show "
            u"real files rather than describing them."),
        engineeringJob(
            u"devex-review", u"Dev Experience Audit", u"hammer.circle", true,
            u"Meet this repository as a new engineer does on day one (/devex-review): clone it, follow the README "
            u"exactly, and record where it lies, stalls or assumes. Report the friction in the order a newcomer hits "
            u"it, and fix the cheap ones."),
        engineeringJob(
            u"perf-check", u"Performance Check", u"gauge.with.dots.needle.67percent", false,
            u"Check the app at the URL for performance regressions (/benchmark, so the numbers come from a real "
            u"browser). Compare with the last run and report what got slower and why."),
        engineeringJob(
            u"merge-conflicts", u"Resolve Merge Conflicts", u"arrow.triangle.merge", true,
            u"Resolve the merge conflicts by tracing what each side was trying to do (/resolving-merge-conflicts). "
            u"Where both intents are real and incompatible, stop and ask."),
    };
}

QList<SolutionJob> resumeStudioJobs()
{
    // Each job here names a contract of its own, followed by its display phrases. In
    // "build-resume" the order of the commands matters: compose writes the resume.json that render
    // reads, and render writes the resume.pdf that score reads. The number of templates, 15, is
    // written out in this prompt, in its phrases, and in the solution's blurb and capabilities
    // below, so a change means editing all four places.
    return {
        catalogJob(
            u"build-resume", u"Build a Resume", u"square.and.pencil", u"resume-studio", false,
            u"Interview me and write my resume. Write content only (basics, summary and a bare array per section) to "
            u"content.json, run \"resume-compose content.json resume.json\" (when it reports a field, fix that one "
            u"field and compose again), then \"resume-render resume.json --template onyx --out resume.pdf\" and "
            u"\"resume-score resume.pdf\". A thin resume can trip NO_DATES_FOUND, which means keep writing. "
            u"\"resume-render --list-templates\" lists all 15 designs; tell me the design can be changed any time "
            u"from the case's Documents tab.",
            u"resume-build@1", {u"Asks about your history", u"15 templates", u"Scanner check"}),
        catalogJob(
            u"tailor-resume", u"Tailor to a Job", u"scissors", u"resume-studio", false,
            u"Tailor my resume to this job. Never edit the base resume: copy it, move the emphasis, render the copy "
            u"and run \"resume-score <pdf> --jd posting.txt\". Report what the posting asks that I do but phrase "
            u"differently separately from what I do not do. Remove stuffed terms. Show what changed and why, and "
            u"never give a percentage as a verdict.",
            u"resume-tailor@1", {u"Keeps your original", u"Job match", u"No keyword stuffing"}),
        catalogJob(
            u"track-applications", u"Track Applications", u"checklist", u"resume-studio", false,
            u"Summarise where my applications stand and whom to follow up with this week. Each application is a task "
            u"with the tailored PDF attached: read those, and build no second tracker.",
            u"resume-track@1", {u"Weekly summary", u"Follow-up list"}),
        catalogJob(
            u"cohort-review", u"Review a Cohort", u"person.3", u"resume-studio", false,
            u"Review this set of resumes against the rubric: render and score each, write feedback per student and "
            u"one report for staff. Feedback that names a student is for staff to approve first: hand it over and "
            u"send nothing.",
            u"resume-cohort@1", {u"Rubric-based", u"Per-student notes", u"Staff approves first"}),
    };
}

QList<SolutionJob> invoiceProcessingJobs()
{
    // The only built-in job with a document schema. As the schema is the helper's last parameter,
    // the two empty braces before it fill the places of the contract, which becomes absent, and of
    // the capabilities. "invoice@1" is written in the prompt and again as the schema id. The two
    // must agree, or the worker would be told to extract against a different schema than the job
    // declares.
    return {
        catalogJob(u"process-invoices", u"Process Invoices", u"tray.full", u"invoice-processing", false,
                   u"Process the documents in \"/app/inbox\" against schema \"invoice@1\", following the "
                   u"document-pipeline skill: probe each file, parse it, extract a record and run the validate-repair "
                   u"loop. Finish with the \"quillmar-result\" block carrying the validated record, per-field "
                   u"confidence and page/bbox provenance.",
                   {}, {}, u"invoice@1"),
    };
}

// One table row for a tag. The views refer to literals and own nothing, so a row costs no
// allocation. The finished tags hold strings of their own.
struct TagRow {
    QStringView id;
    QStringView name;
    QStringView symbol;
};

// Turns a table of rows into a list of tags in the same order. The array is taken by reference, so
// the compiler works out N from the number of rows and no count has to be kept up to date. Tag
// must be an aggregate that starts with id, name and symbol in this order. All three are strings,
// so reordering the fields of a tag type would mix them up without an error.
template <typename Tag, std::size_t N>
QList<Tag> tags(const TagRow (&rows)[N])
{
    QList<Tag> out;
    out.reserve(static_cast<qsizetype>(N));
    // toString copies the characters, so the tags do not depend on the rows, which are locals of
    // the caller.
    for (const TagRow& row : rows)
        out.append(Tag{row.id.toString(), row.name.toString(), row.symbol.toString()});
    return out;
}

// Assembles the solutions by calling the job functions above. It does the full work at each call,
// so callers should go through SolutionCatalog::all, which calls it once.
QList<Solution> builtInSolutions()
{
    // The persona of Disk Housekeeping, the only built-in solution with a bot. Its styles stay
    // absent.
    Solution::BotProfile housekeeper;
    housekeeper.color = QStringLiteral("gris");
    housekeeper.agent = QStringLiteral("claude");
    housekeeper.helpsWith =
        QStringLiteral("Accounts for every gigabyte on this computer and reclaims only what you approve by name.");

    // Values that several solutions share. The green accent serves three of them, so changing it
    // here recolours Creative Studio, Software Engineering and Invoice Processing together.
    const QString accentGreen = QStringLiteral("#22C55E");
    // These two lists are phrases shown to the user and belong in the `requirements` argument.
    // What the runtime must provide goes into the machine requirements right after it, as ids such
    // as "browser" or "ocr".
    const QStringList thisComputer = textList({u"This computer"});
    const QStringList thisComputerAndGitHub = textList({u"This computer", u"GitHub"});
    // The MCP servers given to the three engineering solutions.
    const QStringList engineeringMCP = textList({u"github", u"filesystem"});

    // The arguments of each solution go by position, with {} for an empty list and nullopt for an
    // absent value. In the first entry the {} after false means no industries, the one after the
    // jobs no connectors, and the one after the skills no MCP servers. No solution here has a
    // capture requirement or carries the "glasses" or "browser" operation tag. The "browser" among
    // some machine requirements is a runtime capability, not that tag. So `matches` answers false
    // for "glasses", and for "browser" it depends entirely on the routes passed in.
    return {
        Solution(
            QStringLiteral("mac-housekeeping"), QStringLiteral("Disk Housekeeping"),
            QStringLiteral("Find out what filled your disk, and reclaim it with your approval."),
            QStringLiteral(
                "Accounts for every gigabyte on this computer (caches, build folders, container images, the trash, "
                "snapshots) with the tools it already has, and tells you which are regenerable, which are yours and "
                "which the system already manages. It deletes nothing on its own: it proposes a list, you approve "
                "what goes, and it reports exactly what it freed. Nothing leaves this computer."),
            QStringLiteral("internaldrive"), QStringLiteral("#64748B"), false, {}, textList({u"operations"}),
            textList({u"Full disk accounting", u"Regenerable vs yours", u"Snapshot check", u"Approve before deleting"}),
            thisComputer, std::nullopt, macHousekeepingJobs(), {}, textList({u"visual-report", u"clear-replies"}), {},
            housekeeper, textList({u"mac-health"})),
        Solution(
            QStringLiteral("creative-studio"), QStringLiteral("Creative Studio"),
            QStringLiteral("Create videos, ads, thumbnails and marketing campaigns."),
            QStringLiteral("A worker wired for generative media: image and video generation, audio, and publishing "
                           "to your channels."),
            QStringLiteral("paintbrush"), accentGreen, true, textList({u"marketing"}), textList({u"creative"}),
            textList({u"Image generation", u"Video generation", u"Audio", u"Publishing", u"Social", u"Analytics"}),
            textList({u"This computer", u"FAL API Key", u"GitHub", u"ElevenLabs"}), std::nullopt, creativeStudioJobs(),
            textList({u"replicate", u"openai"}), textList({u"concise-writing"}), textList({u"fetch"}), std::nullopt,
            std::nullopt),
        Solution(
            QStringLiteral("software-engineering"), QStringLiteral("Software Engineering"),
            QStringLiteral("Ship features, review PRs, fix bugs, and QA your app like a senior team."),
            QStringLiteral(
                "A coding worker that clones your repository and works the full loop like a senior engineer: spec, "
                "plan, build, review its own work for production bugs, QA in a real browser, a security pass and a "
                "clean PR. It runs on the gstack runtime, an MIT-licensed toolkit whose /spec, /review, /qa and /cso "
                "commands and a headless Chromium are baked into the image. Runs best on Claude Code."),
            QStringLiteral("chevron.left.forwardslash.chevron.right"), accentGreen, true, textList({u"software"}),
            textList({u"code"}),
            textList({u"PR review", u"Bug fixing", u"Feature delivery", u"Browser QA", u"Security audit",
                      u"Design review", u"Release notes", u"Tests"}),
            thisComputerAndGitHub, textList({u"browser", u"engineering_skills"}), softwareEngineeringJobs(), {},
            textList({u"clean-pr", u"tdd", u"conventional-commits"}), engineeringMCP, std::nullopt, std::nullopt),
        Solution(
            QStringLiteral("spec-discovery"), QStringLiteral("Spec & Discovery"),
            QStringLiteral("Decide what to build \u2014 and what not to \u2014 before anyone builds it."),
            QStringLiteral(
                "The thinking before the first commit: being grilled on your own plan until the unresolved decisions "
                "surface, sharpening the domain language the code will be named after, throwing away a prototype to "
                "answer a design question cheaply, and breaking the result into tracer-bullet tickets. It runs the "
                "same engineering runtime as Software Engineering, with gstack and a second published set of "
                "engineering skills baked in."),
            QStringLiteral("lightbulb.fill"), QStringLiteral("#38BDF8"), false, textList({u"software"}),
            textList({u"code"}),
            textList({u"Specs", u"Tickets", u"Domain modelling", u"Prototypes", u"Plan review", u"Triage"}),
            thisComputerAndGitHub, textList({u"engineering_skills"}), specDiscoveryJobs(), {}, textList({u"tdd"}),
            engineeringMCP, std::nullopt, std::nullopt),
        Solution(
            QStringLiteral("codebase-health"), QStringLiteral("Codebase Health"),
            QStringLiteral("Keep the codebase you already have healthy, legible and fast."),
            QStringLiteral(
                "The maintenance a busy team defers: a weekly retrospective, a health dashboard, an architecture "
                "diagram that matches reality, the onboarding walkthrough nobody wrote, merge conflicts. Several of "
                "these are worth scheduling rather than launching."),
            QStringLiteral("waveform.path.ecg"), QStringLiteral("#A78BFA"), false, textList({u"software"}),
            textList({u"code"}),
            textList({u"Health dashboard", u"Retrospectives", u"Architecture", u"Onboarding", u"Dev experience",
                      u"Performance", u"Merge conflicts"}),
            thisComputerAndGitHub, textList({u"browser", u"engineering_skills"}), codebaseHealthJobs(), {}, {}, engineeringMCP,
            std::nullopt, std::nullopt),
        Solution(
            QStringLiteral("resume-studio"), QStringLiteral("Resume Studio"),
            QStringLiteral("Write a resume, tailor it for each job, and check it reads well to a scanner."),
            QStringLiteral(
                "One resume, tailored for every job you apply to, and nothing leaves this computer. The worker asks about "
                "the work you would not think to mention, writes the resume and lays it out in one of 15 templates. "
                "Every draft is checked the way a recruiter's software reads it and matched against the real job "
                "posting. No account, no API key, nothing uploaded."),
            QStringLiteral("doc.text"), QStringLiteral("#0EA5E9"), false, textList({u"education"}),
            textList({u"documents", u"productivity"}),
            textList({u"Build from a conversation", u"Tailor to a job", u"Scanner check", u"Job match",
                      u"15 templates", u"Cohort review"}),
            thisComputer, textList({u"resume_render", u"ats_analysis"}), resumeStudioJobs(), {}, {}, {}, std::nullopt,
            std::nullopt),
        Solution(
            QStringLiteral("invoice-processing"), QStringLiteral("Invoice Processing"),
            QStringLiteral(
                "Drop in invoices \u2014 extract, validate, and approve with tap-to-verify provenance."),
            QStringLiteral(
                "Runs on the \"quillmar.docs\" document runtime: Docling layout parsing, RapidOCR, and a "
                "schema-validated extract with per-field confidence and page/bbox provenance. A PDF dropped in the "
                "watched folder becomes an \"invoice@1\" record, gated on the amount and, once approved, written to "
                "the knowledge base. Documents never leave this computer."),
            QStringLiteral("doc.plaintext"), accentGreen, true, textList({u"finance"}),
            textList({u"invoices", u"documents"}),
            textList({u"PDF & scans", u"OCR", u"Layout & tables", u"Schema validation", u"Field provenance",
                      u"Approval gate"}),
            thisComputer, textList({u"pdf", u"ocr", u"structured_output"}), invoiceProcessingJobs(), {},
            textList({u"document-pipeline", u"quillmar-result"}), {}, std::nullopt, std::nullopt),
    };
}

} // namespace

// The order of the list is the order in which builtInSolutions writes the entries.
const QList<Solution>& SolutionCatalog::all()
{
    // Built on the first call rather than at program start, so it does not depend on the order in
    // which the statics of different sources are set up. The language lets one thread build it
    // while others wait. Code that runs during the build, including the contract catalogue's
    // botChat, must not call this function, because entering the initialisation again is
    // undefined. The returned reference stays valid until the program shuts down.
    static const QList<Solution> solutions = builtInSolutions();
    return solutions;
}

// Lists the industries in table order, whether or not a built-in solution uses them: "legal", for
// one, has none. A solution refers to an industry by id, so an id changed here must also be
// changed in builtInSolutions.
const QList<SolutionIndustry>& SolutionCatalog::industries()
{
    // The lambda is called on the spot, which lets the list be const although it is filled from a
    // local table. As with the solutions, this happens once, on the first call.
    static const QList<SolutionIndustry> list = [] {
        const TagRow rows[] = {
            {u"oil-gas", u"Oil & Gas", u"flame"},
            {u"logistics", u"Logistics", u"shippingbox"},
            {u"real-estate", u"Real Estate", u"building.2"},
            {u"construction", u"Construction", u"hammer"},
            {u"healthcare", u"Healthcare", u"cross.case"},
            {u"legal", u"Legal", u"building.columns"},
            {u"finance", u"Finance", u"dollarsign.circle"},
            {u"manufacturing", u"Manufacturing", u"gearshape.2"},
            {u"retail", u"Retail", u"cart"},
            {u"marketing", u"Marketing", u"megaphone"},
            {u"software", u"Software", u"chevron.left.forwardslash.chevron.right"},
            {u"education", u"Education", u"graduationcap"},
            {u"government", u"Government", u"building.columns.fill"},
            {u"research", u"Research", u"magnifyingglass"},
            {u"field-service", u"Field Service", u"wrench.adjustable"},
        };
        // The tag type has to be named because it cannot be deduced from the rows. The number of
        // rows can.
        return tags<SolutionIndustry>(rows);
    }();
    return list;
}

// Operation ids are separate from industry ids. "research" occurs in both lists, as "AI Research"
// here and as "Research" there, so an id means something only together with the list it comes
// from.
const QList<SolutionOperation>& SolutionCatalog::operations()
{
    static const QList<SolutionOperation> list = [] {
        // The ids for glasses and browser are taken from the constants that Solution::matches
        // compares against. Typed out here, they could drift from that comparison, and the tag
        // would then find only solutions that list it outright. The other ids work through the
        // solutions' own operation lists alone.
        const TagRow rows[] = {
            {u"productivity", u"Productivity", u"checklist"},
            {SolutionOperation::glassesID, u"Smart Glasses", u"eyeglasses"},
            {SolutionOperation::browserID, u"Browser", u"safari"},
            {u"documents", u"Document Processing", u"doc.text.magnifyingglass"},
            {u"invoices", u"Invoice Processing", u"doc.plaintext"},
            {u"knowledge", u"Knowledge Base", u"books.vertical"},
            {u"research", u"AI Research", u"brain"},
            {u"creative", u"Creative Studio", u"paintbrush"},
            {u"code", u"Code Generation", u"chevron.left.forwardslash.chevron.right"},
            {u"support", u"Customer Support", u"bubble.left.and.text.bubble.right"},
            {u"sales", u"Sales Outreach", u"envelope.open"},
            {u"scheduling", u"Scheduling", u"calendar"},
            {u"analytics", u"Analytics", u"chart.bar.xaxis"},
            {u"compliance", u"Compliance", u"checkmark.shield"},
            {u"meetings", u"Meeting Assistant", u"person.wave.2"},
            {u"operations", u"Operations", u"wrench.and.screwdriver"},
        };
        // The table ends with the lambda, which does no harm because tags has already copied the
        // texts.
        return tags<SolutionOperation>(rows);
    }();
    return list;
}

} // namespace quillmar
