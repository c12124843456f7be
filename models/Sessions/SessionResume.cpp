/*
 * Packs a worker's start settings into string map entries and reads them back, so that a recipe
 * can be had from them later. `variables` and `fromVariables` are tied together by the keys below,
 * and the runtime is the one entry without which nothing is read. `recipe` then prefers the
 * catalogue's recipe handed to it and otherwise builds one around the stored image, while
 * `displayLabel` and `summaryLine` give the texts to show.
 */
#include "models/Sessions/SessionResume.h"

#include "models/Coding/Text.h"

#include <QStringList>

namespace quillmar {

namespace {

// Writing and reading both use these keys, so after a key is changed, maps written earlier read as
// if that entry were absent; for the runtime key the whole result is then none.
const QString kRecipeIDKey = QStringLiteral("resume.recipeID");
const QString kRuntimeKey = QStringLiteral("resume.runtime");
const QString kBackendKey = QStringLiteral("resume.backend");
const QString kImageKey = QStringLiteral("resume.image");
const QString kCPUsKey = QStringLiteral("resume.cpus");
const QString kMemoryKey = QStringLiteral("resume.memory");
const QString kSolutionIDKey = QStringLiteral("resume.solutionID");
const QString kPromptKey = QStringLiteral("resume.prompt");
const QString kDisplayNameKey = QStringLiteral("resume.displayName");

void insertPresent(StringMap& map, const QString& key, const std::optional<QString>& value)
{
    // A present but empty value is stored too, so it reads back as empty and not as none.
    if (value)
        map.insert(key, *value);
}

std::optional<QString> entry(const StringMap& map, const QString& key)
{
    const auto found = map.constFind(key);
    if (found == map.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

SessionResume::SessionResume(std::optional<QString> recipeID, QString runtime, std::optional<QString> backend,
                             std::optional<QString> image, std::optional<qint64> cpus, std::optional<QString> memory,
                             std::optional<QString> solutionID, std::optional<QString> prompt,
                             std::optional<QString> displayName)
    : recipeID(std::move(recipeID))
    , runtime(std::move(runtime))
    , backend(std::move(backend))
    , image(std::move(image))
    , cpus(cpus)
    , memory(std::move(memory))
    , solutionID(std::move(solutionID))
    , prompt(std::move(prompt))
    , displayName(std::move(displayName))
{
    // Through `this`, since plain `prompt` here is the parameter, which has already been moved
    // from.
    if (this->prompt)
        this->prompt = text::prefixCharacters(*this->prompt, maxPromptLength);
}

StringMap SessionResume::variables() const
{
    StringMap map;
    insertPresent(map, kRecipeIDKey, recipeID);
    map.insert(kRuntimeKey, runtime);
    insertPresent(map, kBackendKey, backend);
    insertPresent(map, kImageKey, image);
    if (cpus)
        map.insert(kCPUsKey, QString::number(*cpus));
    insertPresent(map, kMemoryKey, memory);
    insertPresent(map, kSolutionIDKey, solutionID);
    // An empty prompt leaves no entry and so reads back as none, unlike the other optional texts.
    if (prompt && !prompt->isEmpty())
        map.insert(kPromptKey, *prompt);
    insertPresent(map, kDisplayNameKey, displayName);
    return map;
}

std::optional<SessionResume> SessionResume::fromVariables(const std::optional<StringMap>& variables)
{
    if (!variables)
        return std::nullopt;
    const StringMap& map = *variables;
    const auto storedRuntime = entry(map, kRuntimeKey);
    if (!storedRuntime)
        return std::nullopt;
    // A runtime of only spaces and tabs counts as missing. The other texts are taken untrimmed.
    QString runtime = text::trimmedSpacesAndTabs(*storedRuntime);
    if (runtime.isEmpty())
        return std::nullopt;

    // Read back as stored: the prompt is not cut again.
    SessionResume resume;
    resume.recipeID = entry(map, kRecipeIDKey);
    resume.runtime = std::move(runtime);
    resume.backend = entry(map, kBackendKey);
    resume.image = entry(map, kImageKey);
    if (const auto cpuText = entry(map, kCPUsKey))
        resume.cpus = stringmap::parseDecimal(*cpuText);
    resume.memory = entry(map, kMemoryKey);
    resume.solutionID = entry(map, kSolutionIDKey);
    resume.prompt = entry(map, kPromptKey);
    resume.displayName = entry(map, kDisplayNameKey);
    return resume;
}

QString SessionResume::displayLabel() const
{
    // A blank name falls through to the runtime.
    if (displayName) {
        QString label = text::trimmedSpacesAndTabs(*displayName);
        if (!label.isEmpty())
            return label;
    }
    return runtime;
}

QString SessionResume::summaryLine() const
{
    QStringList parts{runtime};
    // Left out when it would repeat the runtime. Runtime `a`, backend `b`, 4 CPUs and memory `8g`
    // give `a · b · 4 CPU · 8G`.
    if (backend && !backend->isEmpty() && *backend != runtime)
        parts.append(*backend);
    if (cpus)
        parts.append(QString::number(*cpus) + u" CPU");
    if (memory)
        parts.append(memory->toUpper());
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::optional<WorkerRecipe> SessionResume::recipe(const std::optional<WorkerRecipe>& catalogRecipe) const
{
    // The catalogue's recipe is returned whole: the image, CPUs and memory stored here do not
    // change it.
    if (catalogRecipe)
        return catalogRecipe;
    if (!image || image->isEmpty())
        return std::nullopt;

    WorkerRecipe adHoc;
    // A stored id is kept even though no catalogue recipe was passed; the ad hoc id is used only
    // when none was stored.
    adHoc.id = recipeID.value_or(adHocRecipeID.toString());
    adHoc.section = RecipeSection::general;
    adHoc.role = displayLabel();
    adHoc.tagline = QString();
    adHoc.symbol = adHocSymbol.toString();
    adHoc.inside = {};
    adHoc.image = *image;
    adHoc.packID = std::nullopt;
    adHoc.runtime = runtime;
    adHoc.backend = backend;
    adHoc.cpus = cpus.value_or(defaultCPUs);
    adHoc.memory = memory.value_or(defaultMemory.toString());
    adHoc.aptPackages = {};
    adHoc.pipPackages = {};
    adHoc.npmPackages = {};
    adHoc.toolchains = {};
    return adHoc;
}

} // namespace quillmar
