#include "models/Catalog/WorkerRecipe.h"

#include "models/Catalog/AgentCatalog.h"

namespace quillmar {

// ---------------------------------------------------------------------------------------
// Toolchain

QString Toolchain::spec() const
{
    return QString(rawValue(kind) + u'@' + version);
}

void Toolchain::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"version", version);
}

Toolchain Toolchain::decode(const JsonObjectReader& in)
{
    Toolchain toolchain;
    toolchain.kind = in.required<Kind>(u"kind");
    toolchain.version = in.required<QString>(u"version");
    return toolchain;
}


// ---------------------------------------------------------------------------------------
// WorkerRecipe

QString WorkerRecipe::shortRole() const
{
    const QStringList words = role.split(u' ', Qt::SkipEmptyParts);
    return words.isEmpty() ? role : words.first();
}

WorkerRecipe WorkerRecipe::withRuntime(const QString& newRuntime) const
{
    WorkerRecipe copy = *this;
    copy.runtime = newRuntime;
    return copy;
}

WorkerRecipe WorkerRecipe::withRuntime(const QString& newRuntime, const std::optional<QString>& newBackend) const
{
    WorkerRecipe copy = *this;
    copy.runtime = newRuntime;
    copy.backend = newBackend;
    return copy;
}

WorkerRecipe WorkerRecipe::withAgent(const AgentOption& agent) const
{
    return withRuntime(agent.runtime, agent.backend);
}

void WorkerRecipe::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"section", section);
    out.write(u"role", role);
    out.write(u"tagline", tagline);
    out.write(u"symbol", symbol);
    out.write(u"inside", inside);
    out.write(u"image", image);
    out.write(u"packID", packID);
    out.write(u"runtime", runtime);
    out.write(u"backend", backend);
    out.write(u"cpus", cpus);
    out.write(u"memory", memory);
    out.write(u"aptPackages", aptPackages);
    out.write(u"pipPackages", pipPackages);
    out.write(u"npmPackages", npmPackages);
    out.write(u"toolchains", toolchains);
}

WorkerRecipe WorkerRecipe::decode(const JsonObjectReader& in)
{
    WorkerRecipe recipe;
    recipe.id = in.required<QString>(u"id");
    recipe.section = in.defaulted<RecipeSection>(u"section", RecipeSection::general);
    recipe.role = in.required<QString>(u"role");
    recipe.tagline = in.defaulted<QString>(u"tagline", {});
    recipe.symbol = in.defaulted<QString>(u"symbol", kDefaultSymbol.toString());
    recipe.inside = in.defaulted<QStringList>(u"inside", {});
    recipe.image = in.defaulted<QString>(u"image", kDefaultImage.toString());
    recipe.packID = in.optional<QString>(u"packID");
    recipe.runtime = in.defaulted<QString>(u"runtime", kDefaultRuntime.toString());
    recipe.backend = in.optional<QString>(u"backend");
    recipe.cpus = in.defaulted<qint64>(u"cpus", kDefaultCpus);
    recipe.memory = in.defaulted<QString>(u"memory", kDefaultMemory.toString());
    recipe.aptPackages = in.defaulted<QStringList>(u"aptPackages", {});
    recipe.pipPackages = in.defaulted<QStringList>(u"pipPackages", {});
    recipe.npmPackages = in.defaulted<QStringList>(u"npmPackages", {});
    recipe.toolchains = in.defaulted<QList<Toolchain>>(u"toolchains", {});
    return recipe;
}

WorkerRecipe::WorkerRecipe(const WorkerRecipe& other) = default;
WorkerRecipe::WorkerRecipe(WorkerRecipe&& other) noexcept = default;
WorkerRecipe& WorkerRecipe::operator=(const WorkerRecipe& other) = default;
WorkerRecipe& WorkerRecipe::operator=(WorkerRecipe&& other) noexcept = default;
WorkerRecipe::~WorkerRecipe() = default;

} // namespace quillmar
