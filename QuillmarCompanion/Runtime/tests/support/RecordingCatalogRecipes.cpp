/*
 * Finds recipes by exact id first, and by a scan that ignores case only when allowed.
 */
#include "RecordingCatalogRecipes.h"

namespace quillmar::runtime::tests {

RecordingCatalogRecipes::RecordingCatalogRecipes() = default;
RecordingCatalogRecipes::~RecordingCatalogRecipes() = default;

void RecordingCatalogRecipes::add(const WorkerRecipe& recipe)
{
    // A second recipe with the same id replaces the first.
    recipes.insert(recipe.id, recipe);
}

QCoro::Task<std::optional<WorkerRecipe>> RecordingCatalogRecipes::recipe(QString id)
{
    asked.append(id);
    const auto found = recipes.constFind(id);
    if (found != recipes.constEnd())
        co_return found.value();
    if (anyCase) {
        // QHash has no fixed order, so among ids that differ only in case which one answers is not
        // determined.
        for (auto each = recipes.constBegin(); each != recipes.constEnd(); ++each) {
            if (each.key().compare(id, Qt::CaseInsensitive) == 0)
                co_return each.value();
        }
    }
    co_return std::nullopt;
}

} // namespace quillmar::runtime::tests
