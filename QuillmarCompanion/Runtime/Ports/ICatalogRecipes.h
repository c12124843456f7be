#pragma once
// The catalog's worker recipes by id, as the catalog mirror holds them.

#include "models/Catalog/WorkerRecipe.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICatalogRecipes {
public:
    virtual ~ICatalogRecipes() = default;
    // None when the catalog has no recipe with this id (or there is no catalog).
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerRecipe>> recipe(QString id) = 0;
};

} // namespace quillmar::runtime
