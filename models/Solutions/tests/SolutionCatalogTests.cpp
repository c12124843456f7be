/*
 * Checks the built-in solution catalog against literal values: its solutions, jobs and tags, the
 * capture routes that bind them, and their JSON form. The tests read shared lists that the
 * catalogs return and change none of them, so they can run in any order. Id lists are compared
 * whole and in order, so an added, renamed or moved solution shows up as a difference. References
 * from a job to a recipe or a schema are looked up in the other catalogs, and the last test writes
 * each solution to JSON and reads it back.
 */
#include "models/Solutions/SolutionCatalog.h"

#include "models/Capture/CaptureRoute.h"
#include "models/Capture/DocumentSchema.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Jobs/JobContractCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

using namespace quillmar;

namespace {

// The reference points into the catalog's shared list, so it stays usable after the call; the loop
// must bind by reference too, as a copy would be gone on return. An unknown id throws, which fails
// the calling test instead of comparing against an empty solution.
const Solution& builtIn(QStringView id)
{
    for (const Solution& solution : SolutionCatalog::all()) {
        if (solution.id == id)
            return solution;
    }
    throw std::runtime_error("no built-in solution " + id.toString().toStdString());
}

// Works for whatever record has an id, so whole solutions go through it as well as tags. Order and
// repeats are kept, which the comparisons in order and the uniqueness check below rely on.
template <typename Tag>
QStringList tagIDs(const QList<Tag>& tags)
{
    QStringList ids;
    for (const Tag& tag : tags)
        ids.append(tag.id);
    return ids;
}

} // namespace

TEST(SolutionCatalog, SevenSolutionsWithTheirJobs)
{
    // Built once and shared, also when several threads ask first.
    std::vector<const QList<Solution>*> seen(8, nullptr);
    // The vector of results has its full size before a thread starts, so each thread writes its
    // own element and nothing moves.
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &SolutionCatalog::all(); });
    // Joining comes before the pointers are read: it makes the writes visible here, and destroying
    // a thread that was not joined would end the program.
    for (std::thread& thread : threads)
        thread.join();
    const QList<Solution>& all = SolutionCatalog::all();
    // Addresses are compared, not contents: a separate but equal list per caller would fail here.
    for (const QList<Solution>* list : seen)
        EXPECT_EQ(list, &all);

    EXPECT_EQ(tagIDs(all), (QStringList{u"mac-housekeeping"_qs, u"creative-studio"_qs, u"software-engineering"_qs,
                                        u"spec-discovery"_qs, u"codebase-health"_qs, u"resume-studio"_qs,
                                        u"invoice-processing"_qs}));
    // Counts stand in catalog order, so a job moved between two solutions is noticed although the
    // total stays 2+3+7+7+8+4+1 = 32.
    QList<qsizetype> jobCounts;
    qsizetype total = 0;
    for (const Solution& solution : all) {
        jobCounts.append(solution.jobs.size());
        total += solution.jobs.size();
    }
    EXPECT_EQ(jobCounts, (QList<qsizetype>{2, 3, 7, 7, 8, 4, 1}));
    EXPECT_EQ(total, 32);

    QStringList withBot;
    for (const Solution& solution : all) {
        if (solution.bot)
            withBot.append(solution.id);
    }
    EXPECT_EQ(withBot, QStringList{u"mac-housekeeping"_qs});
    // The styles stay unset and take part in the comparison, so a built-in bot that gained styles
    // would no longer be equal.
    Solution::BotProfile housekeeper;
    housekeeper.color = u"gris"_qs;
    housekeeper.agent = u"claude"_qs;
    housekeeper.helpsWith = u"Accounts for every gigabyte on this computer and reclaims only what you approve by name."_qs;
    EXPECT_EQ(builtIn(u"mac-housekeeping").bot, housekeeper);
    // The housekeeping speaks of this computer, and its requirement is this computer too.
    EXPECT_EQ(builtIn(u"mac-housekeeping").tagline, u"Find out what filled your disk, and reclaim it with your approval."_qs);
    EXPECT_EQ(builtIn(u"mac-housekeeping").requirements, QStringList{u"This computer"_qs});

    EXPECT_EQ(builtIn(u"spec-discovery").tagline,
              u"Decide what to build \u2014 and what not to \u2014 before anyone builds it."_qs);
    EXPECT_EQ(builtIn(u"invoice-processing").tagline,
              u"Drop in invoices \u2014 extract, validate, and approve with tap-to-verify provenance."_qs);
    EXPECT_EQ(builtIn(u"creative-studio").blurb,
              u"A worker wired for generative media: image and video generation, audio, and publishing to your channels."_qs);
    EXPECT_EQ(builtIn(u"software-engineering").symbol, u"chevron.left.forwardslash.chevron.right"_qs);
    EXPECT_EQ(builtIn(u"spec-discovery").name, u"Spec & Discovery"_qs);
    EXPECT_EQ(builtIn(u"codebase-health").accent, u"#A78BFA"_qs);
}

TEST(SolutionCatalog, JobsPointAtKnownRecipesContractsAndSchemas)
{
    QSet<QString> ids;
    for (const Solution& solution : SolutionCatalog::all()) {
        for (const SolutionJob& job : solution.jobs) {
            // Job ids need to be unique only within their solution, so the key joins both, as in
            // "mac-housekeeping/chat".
            const QString path = solution.id + u'/' + job.id;
            const std::string label = path.toStdString();
            // The lookup has to come before the insert, or each path would find itself.
            EXPECT_FALSE(ids.contains(path)) << label;
            ids.insert(path);
            EXPECT_TRUE(RecipeCatalog::builtIn(job.recipeID)) << label;
            EXPECT_TRUE(job.connectorIDs.isEmpty()) << label;
            EXPECT_FALSE(job.captureRequirement || job.visionModelID) << label;
            // Both sides are booleans, so this checks two directions at once: a chat job must have
            // no prompt, and a job with another id must have one.
            EXPECT_EQ(job.prompt.has_value(), job.id != u"chat") << label;
            // A schema is optional, but one that is named must exist; the recipe above is required
            // of each job.
            if (job.schemaID) {
                EXPECT_TRUE(DocumentSchemaCatalog::schemaWithID(*job.schemaID)) << label;
            }
            // The same two-way form: the disk report must list its words, and no other job may
            // have such a list, not even an empty one.
            EXPECT_EQ(job.saysLike.has_value(), job.id == u"disk-report") << label;
        }
    }

    const Solution& housekeeping = builtIn(u"mac-housekeeping");
    EXPECT_EQ(housekeeping.jobs[0].id, u"chat"_qs);
    EXPECT_EQ(housekeeping.jobs[0].contractID, JobContractCatalog::botChat().id);
    // The literal is checked besides the catalog's own id, since the line above would still hold
    // if job and catalog were renamed together.
    EXPECT_EQ(housekeeping.jobs[0].contractID, u"bot-chat@1"_qs);
    const SolutionJob& diskReport = housekeeping.jobs[1];
    EXPECT_EQ(diskReport.contractID, JobContractCatalog::diskReport().id);
    EXPECT_EQ(diskReport.contractID, u"disk-report@1"_qs);
    EXPECT_EQ(diskReport.saysLike,
              (QStringList{u"disk"_qs, u"space"_qs, u"storage"_qs, u"full"_qs, u"free up"_qs, u"clean"_qs,
                           u"cleanup"_qs, u"caches"_qs, u"trash"_qs, u"container images"_qs, u"gigabytes"_qs}));
    // This computer's own tools and folders, and nothing of another platform's.
    for (const char16_t* quoted : {u"df -h", u"du -xsh", u"~/.local/share/Trash", u"~/.cache", u"/var/cache/apt/archives",
                                   u"podman system df", u"journalctl --disk-usage", u"./outbox/disk-report.html",
                                   u"./outbox/clean-plan.json", u"REGENERABLE", u"RECONSTRUCTIBLE", u"YOURS",
                                   u"MANAGED BY THE SYSTEM", u"KEEP"})
        EXPECT_TRUE(diskReport.prompt->contains(QStringView(quoted))) << QString::fromUtf16(quoted).toStdString();
    // The search is case-sensitive and finds parts of words, so "Mac" would also reject a prompt
    // with "Machine", while "machine" passes.
    for (const char16_t* other : {u"Mac", u"macOS", u"tmutil", u"Xcode", u"~/Library", u"com.apple"})
        EXPECT_FALSE(diskReport.prompt->contains(QStringView(other))) << QString::fromUtf16(other).toStdString();
    EXPECT_EQ(diskReport.capabilities, (QStringList{u"Deletes nothing"_qs, u"Every byte has a path"_qs, u"Runs on this computer"_qs}));

    const SolutionJob& invoices = builtIn(u"invoice-processing").jobs[0];
    EXPECT_EQ(invoices.schemaID, u"invoice@1"_qs);
    EXPECT_FALSE(invoices.contractID);
    EXPECT_EQ(builtIn(u"creative-studio").jobs[2].prompt, u"Draft a YouTube video: script, thumbnail, description."_qs);

    QStringList resumeContracts;
    // A contract id on a job need not be known to JobContractCatalog: the four resume ids are
    // fixed as text below, while the lookup finds nothing for them.
    for (const SolutionJob& job : builtIn(u"resume-studio").jobs) {
        resumeContracts.append(job.contractID.value_or(QString()));
        EXPECT_FALSE(JobContractCatalog::contract(*job.contractID)) << job.id.toStdString();
    }
    EXPECT_EQ(resumeContracts, (QStringList{u"resume-build@1"_qs, u"resume-tailor@1"_qs, u"resume-track@1"_qs,
                                            u"resume-cohort@1"_qs}));
}

TEST(SolutionCatalog, TagsAreListedAndUsedTagsExist)
{
    EXPECT_EQ(SolutionCatalog::industries().size(), 15);
    EXPECT_EQ(SolutionCatalog::operations().size(), 16);
    EXPECT_EQ(SolutionCatalog::industries().first(),
              (SolutionIndustry{u"oil-gas"_qs, u"Oil & Gas"_qs, u"flame"_qs}));
    EXPECT_EQ(SolutionCatalog::operations().last(),
              (SolutionOperation{u"operations"_qs, u"Operations"_qs, u"wrench.and.screwdriver"_qs}));
    EXPECT_EQ(SolutionCatalog::operations()[1], (SolutionOperation{u"glasses"_qs, u"Smart Glasses"_qs, u"eyeglasses"_qs}));
    EXPECT_EQ(SolutionCatalog::operations()[2], (SolutionOperation{u"browser"_qs, u"Browser"_qs, u"safari"_qs}));

    const QStringList industries = tagIDs(SolutionCatalog::industries());
    const QStringList operations = tagIDs(SolutionCatalog::operations());
    // A set drops repeats, so the sizes agree only when no id occurs twice.
    EXPECT_EQ(QSet<QString>(industries.begin(), industries.end()).size(), industries.size());
    EXPECT_EQ(QSet<QString>(operations.begin(), operations.end()).size(), operations.size());
    // This runs in one direction: a tag used by a solution must be listed, but a listed tag may be
    // unused.
    for (const Solution& solution : SolutionCatalog::all()) {
        for (const QString& id : solution.industries)
            EXPECT_TRUE(industries.contains(id)) << solution.id.toStdString() << " " << id.toStdString();
        for (const QString& id : solution.operations)
            EXPECT_TRUE(operations.contains(id)) << solution.id.toStdString() << " " << id.toStdString();
    }
}

TEST(SolutionCatalog, BuiltInRoutesBindTwoSolutions)
{
    const QList<CaptureRoute>& routes = CaptureRouteCatalog::builtIn();
    for (const Solution& solution : SolutionCatalog::all()) {
        const QList<SolutionCaptureBinding> bindings = solution.captureBindings(routes);
        const std::string label = solution.id.toStdString();
        if (solution.id == u"software-engineering") {
            // ASSERT rather than EXPECT, because the next lines index the first binding; a failure
            // leaves the test before the remaining solutions are looked at.
            ASSERT_EQ(bindings.size(), 1);
            EXPECT_EQ(bindings[0].job.id, u"pr-review"_qs);
            EXPECT_EQ(bindings[0].route.id, u"github.com/pull/"_qs);
        } else if (solution.id == u"resume-studio") {
            // There is one binding for each matching route, not for each job: four routes lead to
            // the same job here, and their order is part of the check.
            ASSERT_EQ(bindings.size(), 4);
            QStringList routeIDs;
            for (const SolutionCaptureBinding& binding : bindings) {
                EXPECT_EQ(binding.job.id, u"tailor-resume"_qs);
                routeIDs.append(binding.route.id);
            }
            EXPECT_EQ(routeIDs, (QStringList{u"linkedin.com/jobs/view/"_qs, u"boards.greenhouse.io"_qs,
                                             u"jobs.lever.co"_qs, u"jobs.ashbyhq.com"_qs}));
        } else {
            EXPECT_TRUE(bindings.isEmpty()) << label;
        }
        // The browser operation matches just the solutions that a route binds. The glasses
        // operation matches none, and being bound does not make a solution need capture.
        const bool bound = solution.id == u"software-engineering" || solution.id == u"resume-studio";
        EXPECT_EQ(solution.matches(SolutionOperation::browserID, routes), bound) << label;
        EXPECT_FALSE(solution.matches(SolutionOperation::glassesID, routes)) << label;
        EXPECT_FALSE(solution.needsCapture()) << label;
    }
}

TEST(SolutionCatalog, EncodingWritesOnlyThePresentOptionalLists)
{
    QStringList writesRequires;
    QStringList writesRecommendedFor;
    for (const Solution& solution : SolutionCatalog::all()) {
        const QJsonObject written = toJson(solution).toObject();
        // The test is for the key itself, so an absent list written as null would count as written
        // and fail the comparison below.
        if (written.contains(u"requires"))
            writesRequires.append(solution.id);
        if (written.contains(u"recommendedFor"))
            writesRecommendedFor.append(solution.id);
        EXPECT_EQ(fromJson<Solution>(written), solution) << solution.id.toStdString();
    }
    // The key is not the requirements member: mac-housekeeping lists "This computer" there and is
    // still not among these ids.
    EXPECT_EQ(writesRequires, (QStringList{u"software-engineering"_qs, u"spec-discovery"_qs, u"codebase-health"_qs,
                                           u"resume-studio"_qs, u"invoice-processing"_qs}));
    EXPECT_EQ(writesRecommendedFor, QStringList{u"mac-housekeeping"_qs});
    EXPECT_EQ(builtIn(u"mac-housekeeping").recommendedFor, QStringList{u"mac-health"_qs});
    EXPECT_EQ(builtIn(u"invoice-processing").runtimeRequirements(),
              (QStringList{u"pdf"_qs, u"ocr"_qs, u"structured_output"_qs}));
}
