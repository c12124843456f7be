/*
 * Decides whether a language toolchain can go into a box, derives variants of a worker recipe, and
 * reads and writes both as JSON. A recipe asks its toolchains in list order and passes on the
 * first refusal; the verdict comes from comparing the asked version, number by number, with the
 * newest one Debian packages. Variants are changed copies, so the recipe they start from keeps its
 * values. Decoding a recipe decodes its toolchains too, so one toolchain without a version fails
 * the whole recipe.
 */
#include "models/Catalog/WorkerRecipe.h"

#include "models/Catalog/AgentCatalog.h"

#include <algorithm>

namespace quillmar {

// ---------------------------------------------------------------------------------------
// Toolchain

QString Toolchain::spec() const
{
    return QString(rawValue(kind) + u'@' + version);
}

namespace {

// The dotted numbers of a version; none when it is not dotted numbers only.
std::optional<QList<int>> versionNumbers(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() > 4)
        return std::nullopt;
    QList<int> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.toInt(&ok);
        // toInt alone would accept a sign, so "+1" needs the digit check to be refused; at most
        // six digits (999999) keeps the number well inside int. An empty part, as in "1..2" or an
        // empty version, fails as well.
        if (!ok || part.isEmpty() || part.size() > 6 || !std::all_of(part.cbegin(), part.cend(), [](QChar c) {
                return c >= u'0' && c <= u'9';
            }))
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

} // namespace

std::optional<QString> Toolchain::installProblem() const
{
    // Every Kind needs a case that sets both: an empty newest has no version numbers, and the
    // limit below is dereferenced without a check.
    QString newest;
    QString from;
    switch (kind) {
    case Kind::rust:
        newest = QStringLiteral("1.96");
        from = QStringLiteral("Debian's rustc-web");
        break;
    case Kind::go:
        newest = QStringLiteral("1.19");
        from = QStringLiteral("Debian's golang");
        break;
    case Kind::python:
        newest = QStringLiteral("3.11");
        from = QStringLiteral("Debian's python3");
        break;
    }
    const QString start = u"\u201c" + spec() + u"\u201d can't be installed in a box: ";
    const std::optional<QList<int>> asked = versionNumbers(version);
    // Versions such as "stable" or "1.96-beta" have no numbers to compare, so they are refused
    // before the limit is looked at.
    if (!asked)
        return start + u"a box installs only a numbered version at or below " + newest + u" (" + from + u").";
    // Debian's package is the newest release of its version, whatever the patch level asked.
    const QList<int> limit = *versionNumbers(newest);
    // Only the parts both versions have are compared, and as numbers: Python 3.9 passes because 9
    // < 11, although as text "9" sorts after "11". Rust 1.93.0 is settled at 93 < 96, and Go 1.22
    // is refused at 22 > 19.
    for (qsizetype i = 0; i < std::min(asked->size(), limit.size()); ++i) {
        if (asked->at(i) != limit.at(i)) {
            if (asked->at(i) < limit.at(i))
                return std::nullopt;
            return start + from + u" is " + newest + u", the newest a box installs.";
        }
    }
    // The shared parts are equal: for Rust both 1.96.5 and a bare 1 end here.
    return std::nullopt;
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
    // Empty parts are skipped so that a leading space, as in " Web builder", still gives "Web".
    const QStringList words = role.split(u' ', Qt::SkipEmptyParts);
    return words.isEmpty() ? role : words.first();
}

std::optional<QString> WorkerRecipe::toolchainProblem() const
{
    for (const Toolchain& toolchain : toolchains) {
        if (std::optional<QString> problem = toolchain.installProblem())
            return problem;
    }
    return std::nullopt;
}

// Keeps the backend as it is; the overload below replaces both.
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

// Uses the two-argument overload so that a backend left from the previous agent does not survive
// the switch.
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

// Only id and role must be present. The other defaults repeat the member initialisers in the
// header, so a recipe read from just those two keys equals a default one given the same id and
// role; change both places together.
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
