// Reading and applying a realistic catalog document of about 3 MB (2 000 models, 300
// recipes, 100 solutions, 50 workflow machines and the smaller lists), against parsing the
// same bytes as JSON alone. Reported: both times and their ratio, measured in the same run.
#include "models/RemoteCatalog/CatalogContents.h"
#include "models/Jobs/JobContractCatalog.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <chrono>

using namespace quillmar;

namespace {

using Clock = std::chrono::steady_clock;

// Generates a large catalog document from index numbers, encodes it once, and then times two
// passes over the same bytes: `parseJson` alone and `catalogapply::apply` onto the built-in
// contents. The small builder functions each turn an index into one entry, `listOf` calls them for
// a whole list, and `realisticDocument` joins the lists. Entries refer to each other by names
// built from the same indices, so list sizes and references must be changed together. The
// benchmark sums the two durations itself and reports their means and ratio as counters.
QString text(QStringView prefix, int n)
{
    return QString(prefix + QString::number(n));
}

// A sentence of about `length` characters, different for each `n`.
QString prose(int n, int length)
{
    // Whole sentences are added until the length is reached, then the excess is cut. For n = 7 the
    // sentence has 53 characters, so a length of 140 takes three of them (159) and drops 19.
    QString out;
    const QString word = QStringLiteral("catalog entry %1 describes what it does and for whom; ").arg(n);
    while (out.size() < length)
        out += word;
    out.truncate(length);
    return out;
}

ModelInfo model(int n)
{
    // The remainders vary the prices and the + 1 keeps them above zero: n = 20 gives 4 and 8
    // steps, so 0.000004 and 0.000032.
    ModelPricing pricing;
    pricing.prompt = 0.000001 * (n % 17 + 1);
    pricing.completion = 0.000004 * (n % 13 + 1);
    const QString provider = text(u"provider-", n % 40);
    // The id holds `n` itself, so it stays unique although 40 providers are shared: model 41
    // becomes `provider-1/model-41`.
    return ModelInfo(QString(provider + u'/' + text(u"model-", n)), text(u"Model ", n), provider,
                     n % 9 == 0 ? ModelCategory::image : ModelCategory::text, std::nullopt,
                     {ModelModality::text, ModelModality::image}, {ModelModality::text}, 128000 + n, 8192, pricing,
                     40.0 + n % 50, true, n % 2 == 0,
                     {QStringLiteral("coding"), QStringLiteral("agentic"), text(u"tier-", n % 4)},
                     n % 11 == 0, 0.01 * (n % 100), prose(n, 560), QStringLiteral("2026-11-02"),
                     QStringLiteral("PROVIDER_API_KEY"), QStringLiteral("https://example.org/keys"));
}

WorkerRecipe recipe(int n)
{
    WorkerRecipe r;
    r.id = text(u"recipe-", n);
    r.section = RecipeSection::backend;
    r.role = text(u"Engineer ", n);
    r.tagline = prose(n, 140);
    r.inside = {QStringLiteral("Python"), QStringLiteral("Node"), QStringLiteral("Postgres client")};
    r.image = QStringLiteral("ghcr.io/quillmar/agent:2026.11");
    r.aptPackages = {QStringLiteral("jq"), QStringLiteral("postgresql-client"), QStringLiteral("ripgrep"),
                     QStringLiteral("graphviz")};
    r.pipPackages = {QStringLiteral("requests>=2.31"), QStringLiteral("pandas==2.2.3"),
                     QStringLiteral("pydantic[email]")};
    r.npmPackages = {QStringLiteral("typescript@5"), QStringLiteral("@scope/tool@^1.2.0")};
    r.toolchains = {Toolchain{Toolchain::Kind::python, QStringLiteral("3.12")}};
    r.memory = QStringLiteral("4g");
    return r;
}

Solution solution(int n)
{
    Solution s;
    s.id = text(u"solution-", n);
    s.name = text(u"Solution ", n);
    s.tagline = prose(n, 80);
    s.blurb = prose(n, 400);
    s.industries = {QStringLiteral("finance"), QStringLiteral("retail")};
    s.operations = {QStringLiteral("back-office")};
    s.capabilities = {QStringLiteral("Reads invoices"), QStringLiteral("Files reports")};
    s.connectorIDs = {QStringLiteral("gmail"), QStringLiteral("drive")};
    // Names a generated skill with the same index, which exists as long as there are at least as
    // many skills as solutions.
    s.skillIDs = {text(u"skill-", n)};
    for (int j = 0; j < 4; ++j) {
        SolutionJob job;
        // Unique within one solution only; every solution has `job-0` to `job-3`.
        job.id = text(u"job-", j);
        job.name = text(u"Job ", j);
        // The 300 matches the number of recipes in `realisticDocument`, so the reference always
        // resolves there. Solution 99 uses recipes 99 to 102.
        job.recipeID = text(u"recipe-", (n + j) % 300);
        // Gives each job its own text: solution 12, job 3 uses 123. This holds while a solution
        // has at most ten jobs.
        job.prompt = prose(n * 10 + j, 700);
        job.connectorIDs = {QStringLiteral("slack")};
        job.contractID = QStringLiteral("disk-report@1");
        job.capabilities = {QStringLiteral("Summarises"), QStringLiteral("Checks totals")};
        s.jobs.append(job);
    }
    return s;
}

WorkflowMachine machine(int n)
{
    // Copies a complete built-in machine, so the states and steps need not be written here; the
    // new id keeps the copies apart.
    WorkflowMachine m = WorkflowMachineCatalog::invoice();
    m.id = text(u"qm.machine.bench.", n);
    m.name = text(u"Bench machine ", n);
    return m;
}

JobContract contract(int n)
{
    // Needs at least one built-in contract, since `first` may not be called on an empty list.
    JobContract c = JobContractCatalog::all().first();
    c.id = text(u"contract-", n) + u"@1";
    return c;
}

Skill skill(int n)
{
    Skill s;
    s.id = text(u"skill-", n);
    s.name = text(u"Skill ", n);
    s.blurb = prose(n, 120);
    s.symbol = QStringLiteral("book");
    s.instructions = prose(n, 1500);
    return s;
}

template <typename Make>
auto listOf(int count, Make make)
{
    // `make(0)` is not run here; `decltype` only takes its return type for the list's elements.
    QList<decltype(make(0))> out;
    for (int i = 0; i < count; ++i)
        out.append(make(i));
    return out;
}

QByteArray realisticDocument()
{
    RemoteCatalog document;
    document.version = 42;
    // The models dominate the size: 2000 descriptions of 560 characters are 1.12 million
    // characters, against 328 000 of prose in the solutions and 162 000 in the skills.
    document.models = listOf(2000, model);
    document.recipes = listOf(300, recipe);
    document.solutions = listOf(100, solution);
    document.workflowMachines = listOf(50, machine);
    document.jobContracts = listOf(60, contract);
    document.skills = listOf(100, skill);
    document.modelRoutes = ModelRouteCatalog::routes();
    document.modelRoutesVersion = 3;
    ProviderModelLists lists;
    for (int p = 0; p < 5; ++p) {
        QList<ProviderModelSeed> seeds;
        for (int i = 0; i < 40; ++i)
            seeds.append(ProviderModelSeed{text(u"seed-", i), text(u"Seed ", i)});
        lists.insert(text(u"provider-", p), seeds);
    }
    document.providerModels = lists;
    document.captureRoutes = CaptureRouteCatalog::builtIn();
    return encodeJson(document);
}

// Catalog log lines (refusals, commands) are not what is measured.
void quietCatalogLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.catalog-mirror=false"));
}

void decodeAndApplyAgainstParseJson(benchmark::State& state)
{
    quietCatalogLog();
    // Building the document and the starting contents stays outside the loop, so neither is timed.
    const QByteArray bytes = realisticDocument();
    const CatalogContents seed = CatalogContents::seed();
    double parseSeconds = 0;
    double applySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The parsed value is a temporary that dies with this statement, so freeing it counts
        // towards the parse time.
        benchmark::DoNotOptimize(parseJson(bytes));
        parseSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        const std::optional<CatalogUpdate> update = catalogapply::apply(seed, bytes);
        applySeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Checked after the clock is read. The document lists 2000 models and 50 machines, so four
        // models and one machine must come from outside those lists. Changing either list's size
        // means changing these numbers.
        if (!update || update->contents.models.size() != 2004 || update->contents.workflowMachines.size() != 51)
            state.SkipWithError("the document did not apply whole");
        benchmark::DoNotOptimize(update);
    }
    // Read after the loop, when it holds the number of passes done. A sum of 0.2 s over 10 passes
    // is reported as 20 ms.
    const double runs = static_cast<double>(state.iterations());
    state.counters["document MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["parseJson ms"] = parseSeconds / runs * 1e3;
    state.counters["decode+apply ms"] = applySeconds / runs * 1e3;
    // Both sums cover the same passes, so the count cancels out.
    state.counters["ratio"] = applySeconds / parseSeconds;
}

} // namespace

// Ten passes are fixed instead of letting the library choose a count. Its own time column covers
// the whole loop body, both passes and the check together, so the counters are the figures to
// compare.
BENCHMARK(decodeAndApplyAgainstParseJson)->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
