#pragma once
// How to start a worker for one kind of job: the role it is picked by, the image and agent
// runtime it runs, its resources, and what is added to its image. Recipes travel whole in
// JSON (the catalog document, the phone's spawn requests, automation actions, planned
// steps); a recipe that cannot be read fails whole.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct AgentOption;

// Display group of a recipe. Coded as its display title.
enum class RecipeSection { web, backend, data, documents, general };
constexpr auto quillmarRawValues(RecipeSection)
{
    return rawValueList(u"Web & Mobile", u"Backend & APIs", u"Data & Scraping", u"Documents", u"General");
}

// A language toolchain installed in the image.
struct Toolchain {
    QUILLMAR_NESTED_ENUM(Kind, rust, go, python)

    Kind kind = Kind::rust;
    QString version;

    // The install spec image baking uses: "rust@1.93.0".
    [[nodiscard]] QString spec() const;
    // Why a box cannot install it, as a sentence; none when it can. A box installs toolchains
    // only from Debian's signed packages, each serving its own version and older ones: Rust
    // 1.96 (rustc-web, bookworm-security), Go 1.19 (golang), Python 3.11 (python3).
    [[nodiscard]] std::optional<QString> installProblem() const;

    void encode(JsonObjectWriter& out) const;
    static Toolchain decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(Toolchain, kind, version)
};

struct WorkerRecipe {
    static constexpr QStringView kDefaultImage = u"quillmar/agent:claude";
    static constexpr QStringView kDefaultSymbol = u"shippingbox";
    static constexpr QStringView kDefaultRuntime = u"claude-code";
    static constexpr QStringView kDefaultMemory = u"2g";
    static constexpr int kDefaultCpus = 2;

    QString id;
    RecipeSection section = RecipeSection::general;
    // The role the worker plays, shown as its title.
    QString role;
    QString tagline;
    QString symbol = kDefaultSymbol.toString();
    // Short names of what the image holds, shown on the recipe's card.
    QStringList inside;
    QString image = kDefaultImage.toString();
    // Runtime pack that supplies image and resources, when there is one.
    std::optional<QString> packID;
    QString runtime = kDefaultRuntime.toString();
    std::optional<QString> backend;
    qint64 cpus = kDefaultCpus;
    // Memory limit in the container engine's notation ("2g").
    QString memory = kDefaultMemory.toString();
    QStringList aptPackages;
    // Requirement specifiers.
    QStringList pipPackages;
    QStringList npmPackages;
    QList<Toolchain> toolchains;

    WorkerRecipe() = default;
    // Out of line (WorkerRecipe.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a recipe.
    WorkerRecipe(const WorkerRecipe& other);
    WorkerRecipe(WorkerRecipe&& other) noexcept;
    WorkerRecipe& operator=(const WorkerRecipe& other);
    WorkerRecipe& operator=(WorkerRecipe&& other) noexcept;
    ~WorkerRecipe();

    // The first word of the role (split at spaces only); the role itself when it has none.
    [[nodiscard]] QString shortRole() const;
    // The first of its toolchains a box cannot install, as `Toolchain::installProblem` says it.
    [[nodiscard]] std::optional<QString> toolchainProblem() const;

    [[nodiscard]] WorkerRecipe withRuntime(const QString& newRuntime) const;
    // An absent backend clears the recipe's.
    [[nodiscard]] WorkerRecipe withRuntime(const QString& newRuntime, const std::optional<QString>& newBackend) const;
    [[nodiscard]] WorkerRecipe withAgent(const AgentOption& agent) const;

    void encode(JsonObjectWriter& out) const;
    static WorkerRecipe decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkerRecipe, id, section, role, tagline, symbol, inside, image, packID, runtime, backend,
                           cpus, memory, aptPackages, pipPackages, npmPackages, toolchains)
};

} // namespace quillmar
