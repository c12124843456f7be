/*
 * Holds the table of built-in worker recipes and decides which container image a worker runs. Each
 * table row is a lightweight literal that makeRecipe turns into a WorkerRecipe owning its text;
 * this happens once, when recipes() is first called. The lookups and the grouping by section scan
 * that one shared list and hand out copies. The image rule is separate from the table: it takes a
 * runtime and an image, and replaces the image only when it is the default one.
 */
#include "models/Catalog/RecipeCatalog.h"

#include "models/Catalog/AgentRuntimeKeys.h"

namespace quillmar {

namespace {

// One table row, filled by position, so the order of the members is the order of the columns. It
// owns no text: the views and initializer lists refer to storage elsewhere, which makes a row fit
// only for immediate conversion by makeRecipe.
struct RecipeRow {
    QStringView id;
    RecipeSection section;
    QStringView role;
    QStringView tagline;
    QStringView symbol;
    std::initializer_list<QStringView> inside;
    QStringView image;
    // Unset means that the recipe belongs to no pack, which is not the same as an empty id.
    std::optional<QStringView> packID;
    QStringView runtime;
    QStringView memory;
    std::initializer_list<QStringView> apt;
    std::initializer_list<QStringView> pip;
    // A row can name at most one toolchain, although the recipe itself stores a list.
    std::optional<Toolchain> toolchain;
};

// Copies every view into a QString, so the result stays valid after the row is gone. Order and
// duplicates are kept, and an empty list gives an empty QStringList.
QStringList texts(std::initializer_list<QStringView> views)
{
    QStringList out;
    for (QStringView view : views)
        out.append(view.toString());
    return out;
}

// Copies a row column by column. A column added to RecipeRow has no effect on the recipes until it
// is also copied here.
WorkerRecipe makeRecipe(const RecipeRow& row)
{
    WorkerRecipe recipe;
    recipe.id = row.id.toString();
    recipe.section = row.section;
    recipe.role = row.role.toString();
    recipe.tagline = row.tagline.toString();
    recipe.symbol = row.symbol.toString();
    recipe.inside = texts(row.inside);
    recipe.image = row.image.toString();
    if (row.packID)
        recipe.packID = row.packID->toString();
    recipe.runtime = row.runtime.toString();
    // The CPU count is not a column: every built-in recipe gets the same default, whereas memory
    // is set row by row.
    recipe.cpus = WorkerRecipe::kDefaultCpus;
    recipe.memory = row.memory.toString();
    recipe.aptPackages = texts(row.apt);
    recipe.pipPackages = texts(row.pip);
    // The go row yields a list with one entry, 1.26.5. Rows without a toolchain leave the member
    // as WorkerRecipe initialises it.
    if (row.toolchain)
        recipe.toolchains = {*row.toolchain};
    return recipe;
}

} // namespace

const QList<WorkerRecipe>& RecipeCatalog::recipes()
{
    // Filled once by the lambda, even when several threads make the first call together. Later
    // calls return a reference to the same list.
    static const QList<WorkerRecipe> list = [] {
        using S = RecipeSection;
        // Rows that use this value are open to replacement by image(), which recognises the
        // default by comparing the text. A row with an image of its own opts out of that.
        const QStringView def = kDefaultImage;
        const QStringView claude = AgentRuntimeKeys::kClaudeCode;
        const std::optional<QStringView> noPack;
        const std::optional<Toolchain> noToolchain;
        // Row order is the order of recipes() and, within a section, of grouped(). Ids have to
        // stay unique, because builtIn stops at the first match. The texts under "inside" install
        // nothing by themselves: packages come from the apt and pip columns, and a pinned compiler
        // from the last one.
        const RecipeRow rows[] = {
            {u"n8n-runner", S::general, u"n8n Runner", u"Run an imported automation with n8n's own nodes \u2014 ask it anything",
             u"point.3.filled.connected.trianglepath.dotted", {u"n8n on demand", u"Node 24"}, def, noPack, claude, u"4g",
             {}, {}, noToolchain},
            {u"live-vision", S::general, u"Live Vision", u"Watches through your glasses and speaks only when it helps",
             u"eye", {u"LiveKit Agents", u"Gemini Live", u"Python 3.12"}, u"quillmar/agent:live-vision", noPack, claude,
             u"2g", {}, {}, noToolchain},
            {u"nextjs", S::web, u"Next.js Engineer", u"Full-stack React \u2014 scaffold with create-next-app",
             u"square.stack.3d.up.fill", {u"Node 24", u"pnpm", u"TypeScript"}, def, noPack, claude, u"2g", {}, {},
             noToolchain},
            {u"react", S::web, u"React Engineer", u"Vite + React front-ends", u"atom", {u"Node 24", u"pnpm", u"TypeScript"},
             def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"react-native", S::web, u"React Native / Expo", u"Cross-platform mobile \u2014 scaffold with create-expo-app",
             u"apps.iphone", {u"Node 24", u"pnpm", u"TypeScript"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"frontend", S::web, u"Frontend Engineer", u"Any web UI \u2014 Vite, Tailwind, pnpm", u"macwindow",
             {u"Node 24", u"pnpm", u"TypeScript", u"ripgrep"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"api-fastapi", S::backend, u"API \u00b7 FastAPI", u"Python REST APIs, typed & async", u"bolt.horizontal.fill",
             {u"Python 3.14", u"FastAPI", u"Uvicorn", u"Pydantic"}, def, noPack, claude, u"2g", {},
             {u"fastapi", u"uvicorn[standard]", u"pydantic", u"httpx", u"sqlalchemy", u"python-dotenv"}, noToolchain},
            {u"api-hono", S::backend, u"API \u00b7 Hono", u"Edge-ready TypeScript APIs", u"flame.fill",
             {u"Node 24", u"pnpm", u"TypeScript"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"bun", S::backend, u"Bun \u00b7 Elysia", u"Blazing APIs on Bun (Elysia / Hono)", u"hare.fill",
             {u"Bun 1.3", u"TypeScript"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"go", S::backend, u"Go Engineer", u"APIs & CLIs (Gin \u00b7 Echo \u00b7 Chi)", u"g.circle.fill",
             {u"Go 1.26", u"gofmt", u"git"}, def, noPack, claude, u"2g", {}, {},
             Toolchain{Toolchain::Kind::go, QStringLiteral("1.26.5")}},
            {u"rust", S::backend, u"Rust Engineer", u"Async services with Axum & Tokio", u"r.circle.fill",
             {u"Rust 1.93", u"cargo", u"clippy"}, def, noPack, claude, u"2g", {}, {},
             Toolchain{Toolchain::Kind::rust, QStringLiteral("1.93.0")}},
            {u"node-ts", S::backend, u"Node \u00b7 TypeScript", u"TypeScript services & CLIs", u"hexagon.fill",
             {u"Node 24", u"TypeScript", u"tsx", u"git"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"backend", S::backend, u"Backend Engineer", u"Any API, service or script", u"server.rack",
             {u"Node 24", u"Python 3.14", u"git", u"curl / jq"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
            {u"web-scraping", S::data, u"Web Scraping", u"Crawl & extract \u2014 Scrapy + Playwright",
             u"globe.americas.fill", {u"Python 3.14", u"Scrapy", u"Playwright", u"BeautifulSoup"}, def, noPack, claude,
             u"2g", {}, {u"scrapy", u"playwright==1.62.0", u"beautifulsoup4", u"lxml", u"httpx", u"parsel"}, noToolchain},
            {u"data-analyst", S::data, u"Data Analyst", u"Explore & visualize data", u"chart.bar.xaxis",
             {u"Python 3.14", u"pandas", u"numpy", u"matplotlib"}, def, noPack, claude, u"2g", {},
             {u"pandas", u"numpy", u"matplotlib", u"tabulate"}, noToolchain},
            {u"data-processing", S::data, u"Data Processing", u"ETL & pipelines \u2014 Polars, DuckDB",
             u"cylinder.split.1x2", {u"Python 3.14", u"Polars", u"pyarrow", u"DuckDB"}, def, noPack, claude, u"2g", {},
             {u"polars", u"pandas", u"pyarrow", u"duckdb"}, noToolchain},
            {u"ml", S::data, u"Machine Learning", u"Classic ML & analysis", u"brain",
             {u"Python 3.14", u"scikit-learn", u"pandas", u"numpy"}, def, noPack, claude, u"2g", {},
             {u"scikit-learn", u"pandas", u"numpy", u"matplotlib"}, noToolchain},
            {u"document-analysis", S::documents, u"Document Analysis", u"Read & analyze documents",
             u"doc.text.magnifyingglass", {u"Python 3.14", u"pypdf", u"pdfplumber", u"Tesseract OCR"}, def, noPack,
             claude, u"2g", {u"tesseract-ocr"}, {u"pypdf", u"pdfplumber", u"pytesseract"}, noToolchain},
            {u"document-processing", S::documents, u"Document Processing", u"Convert & generate documents",
             u"doc.badge.gearshape", {u"Python 3.14", u"pandoc", u"python-docx", u"markdown"}, def, noPack, claude,
             u"2g", {u"pandoc"}, {u"python-docx", u"markdown"}, noToolchain},
            {u"software-engineering", S::backend, u"Software Engineer", u"The full engineering loop \u2014 review, QA, ship",
             u"chevron.left.forwardslash.chevron.right", {u"rireza skills", u"headless Chromium", u"Node 24", u"git"},
             u"quillmar/agent:gstack", QStringView(u"quillmar.rireza"), claude, u"2g", {}, {}, noToolchain},
            {u"resume-studio", S::documents, u"Resume Studio", u"Write, tailor and check a resume offline", u"doc.text",
             {u"15 resume templates", u"PDF renderer", u"Scanner check", u"Bun"}, u"quillmar/agent:resume",
             QStringView(u"quillmar.resume"), claude, u"2g", {}, {}, noToolchain},
            {u"invoice-processing", S::documents, u"Invoice Processing", u"Extract & validate invoices on the document runtime",
             u"doc.plaintext", {u"Docling", u"RapidOCR", u"leafmill", u"Pydantic v2", u"DuckDB + VSS", u"pypdfium2"},
             u"quillmar/agent:docs", QStringView(u"quillmar.docs"), claude, u"2g", {}, {}, noToolchain},
            {u"capture-ingestion", S::documents, u"Capture Ingestion", u"Organize a capture collection into a manifest",
             u"square.stack.3d.up", {u"Pi", u"reads ./inbox"}, def, noPack, AgentRuntimeKeys::kPi, u"2g", {}, {},
             noToolchain},
            {u"general", S::general, u"General Purpose", u"A capable all-rounder", u"shippingbox",
             {u"Node 24", u"Python 3.14", u"git", u"ripgrep / jq"}, def, noPack, claude, u"2g", {}, {}, noToolchain},
        };
        // The conversion has to happen inside this lambda, since the arrays behind the rows'
        // initializer lists live only as long as rows does.
        QList<WorkerRecipe> out;
        for (const RecipeRow& row : rows)
            out.append(makeRecipe(row));
        return out;
    }();
    return list;
}

// The comparison is case-sensitive, so "React" finds nothing while "react" finds its recipe. The
// result is a copy, and editing it does not alter the catalog.
std::optional<WorkerRecipe> RecipeCatalog::builtIn(QStringView id)
{
    for (const WorkerRecipe& recipe : recipes()) {
        if (recipe.id == id)
            return recipe;
    }
    return std::nullopt;
}

// Adds nothing to builtIn at present, so both give the same answer for every id.
std::optional<WorkerRecipe> RecipeCatalog::recipe(QStringView id)
{
    return builtIn(id);
}

QList<std::pair<RecipeSection, QList<WorkerRecipe>>> RecipeCatalog::grouped()
{
    QList<std::pair<RecipeSection, QList<WorkerRecipe>>> groups;
    // The outer loop follows the sections, so a recipe need not stand beside others of its section
    // in the table. The general section collects n8n-runner, live-vision and general in that
    // order, although general is the last row.
    for (RecipeSection section : allCases<RecipeSection>()) {
        QList<WorkerRecipe> members;
        for (const WorkerRecipe& recipe : recipes()) {
            if (recipe.section == section)
                members.append(recipe);
        }
        // Callers can rely on each group having at least one member.
        if (!members.isEmpty())
            groups.append({section, members});
    }
    return groups;
}

// Keys must be lower case, because image() lower-cases the runtime before it looks here. An entry
// with a capital letter would never be found.
const QHash<QString, QString>& RecipeCatalog::runtimeImages()
{
    static const QHash<QString, QString> images = {
        {AgentRuntimeKeys::kHermes.toString(), QStringLiteral("quillmar/agent:hermes")},
    };
    return images;
}

QString RecipeCatalog::image(const QString& runtime, const QString& image)
{
    // Any text other than the exact default counts as the recipe's own choice and wins over the
    // runtime. The same image spelled differently would therefore be kept too.
    if (image != kDefaultImage)
        return image;
    // At this point image is the default, so passing it as the fallback leaves a runtime without
    // an entry on the default image.
    return runtimeImages().value(runtime.toLower(), image);
}

} // namespace quillmar
