#pragma once
// The catalog's recipes as the test adds them, each id asked for noted in order.

#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"

#include <QHash>
#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingCatalogRecipes final : public ICatalogRecipes {
public:
    RecordingCatalogRecipes();
    ~RecordingCatalogRecipes() override;

    // The recipe `recipes` holds under the id; with `anyCase`, one whose id differs only in case
    // too (as a lenient catalog would answer).
    QCoro::Task<std::optional<WorkerRecipe>> recipe(QString id) override;

    // Under its own id.
    void add(const WorkerRecipe& recipe);

    QHash<QString, WorkerRecipe> recipes;
    bool anyCase = false;
    QStringList asked;
};

} // namespace quillmar::runtime::tests
