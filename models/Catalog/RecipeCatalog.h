#pragma once
// The built-in worker recipes and the image rules of the container spawn. The list is
// built once, on first use; any thread may call every operation.

#include "models/Catalog/WorkerRecipe.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar {

class RecipeCatalog {
public:
    RecipeCatalog() = delete;

    static constexpr QStringView kDefaultImage = WorkerRecipe::kDefaultImage;

    // The 24 built-in recipes, in catalog order.
    [[nodiscard]] static const QList<WorkerRecipe>& recipes();
    // The built-in recipe with exactly this id.
    [[nodiscard]] static std::optional<WorkerRecipe> builtIn(QStringView id);
    // The recipe the start-a-worker sheet and the runtime hub start from.
    [[nodiscard]] static std::optional<WorkerRecipe> recipe(QStringView id);
    // The built-in recipes by section, in section order; empty sections are left out.
    [[nodiscard]] static QList<std::pair<RecipeSection, QList<WorkerRecipe>>> grouped();

    // Lower-cased runtime key → the image that replaces the default image for it.
    [[nodiscard]] static const QHash<QString, QString>& runtimeImages();
    // The image a worker of this runtime really runs: a recipe's own image is kept; the
    // default image gives way to the runtime's.
    [[nodiscard]] static QString image(const QString& runtime, const QString& image);
};

} // namespace quillmar
