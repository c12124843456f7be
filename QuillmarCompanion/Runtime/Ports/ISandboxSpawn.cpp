#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include <utility>

namespace quillmar::runtime {

SandboxedSpawn::SandboxedSpawn(const SandboxedSpawn& other) = default;
SandboxedSpawn::SandboxedSpawn(SandboxedSpawn&& other) noexcept = default;
SandboxedSpawn& SandboxedSpawn::operator=(const SandboxedSpawn& other) = default;
SandboxedSpawn& SandboxedSpawn::operator=(SandboxedSpawn&& other) noexcept = default;
SandboxedSpawn::~SandboxedSpawn() = default;

SandboxedSpawn SandboxedSpawn::fromRecipe(QString name, const WorkerRecipe& recipe)
{
    SandboxedSpawn spawn;
    spawn.name = std::move(name);
    spawn.runtime = recipe.runtime;
    spawn.backend = recipe.backend;
    spawn.recipeID = recipe.id;
    spawn.aptPackages = recipe.aptPackages;
    spawn.pipPackages = recipe.pipPackages;
    spawn.npmPackages = recipe.npmPackages;
    spawn.toolchains = recipe.toolchains;
    spawn.resolved = RuntimePackCatalog::resolve(recipe, RuntimePackCatalog::all());
    return spawn;
}

} // namespace quillmar::runtime
