#pragma once
// The solutions, industries and operations that ship with the application. The solutions
// list is what the catalogue shows until a downloaded catalog takes its place; there is no
// lookup of its own: a solution is found in `all` by id, a job by its solution and its id.
// Every list is built once, on first use; any thread may call.

#include "models/Solutions/Solution.h"

#include <QList>

namespace quillmar {

class SolutionCatalog {
public:
    SolutionCatalog() = delete;

    // The seven built-in solutions, in catalogue order.
    [[nodiscard]] static const QList<Solution>& all();
    // The fifteen industry tags, in display order.
    [[nodiscard]] static const QList<SolutionIndustry>& industries();
    // The sixteen operation tags, in display order.
    [[nodiscard]] static const QList<SolutionOperation>& operations();
};

} // namespace quillmar
