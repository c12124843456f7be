#pragma once
// What a recipe adds to the standard agent image: apt, pip and npm packages and language
// toolchains. The lists are kept normalised (trimmed, blank and repeated entries dropped,
// sorted), so two recipes that ask for the same things in another order or with repeats
// have equal manifests, and so equal image stamps.

#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar::sandboxrules {

class RecipeInstallManifest {
public:
    RecipeInstallManifest() = default;
    RecipeInstallManifest(QStringList apt, QStringList pip, QStringList npm, QList<Toolchain> toolchains);
    // The recipe's apt, pip and npm packages and its toolchains.
    explicit RecipeInstallManifest(const WorkerRecipe& recipe);

    [[nodiscard]] const QStringList& apt() const { return m_apt; }
    [[nodiscard]] const QStringList& pip() const { return m_pip; }
    [[nodiscard]] const QStringList& npm() const { return m_npm; }
    // Ordered go, python, rust, and by version text within a kind.
    [[nodiscard]] const QList<Toolchain>& toolchains() const { return m_toolchains; }

    [[nodiscard]] bool isEmpty() const;
    // Some pip entry's leading name is "playwright" (any case, with extras or a version).
    [[nodiscard]] bool needsPlaywright() const;
    [[nodiscard]] bool installsPython() const;
    // apt, then pip, then npm entries, then each toolchain's spec ("rust@1.93.0").
    [[nodiscard]] QStringList entries() const;

    QUILLMAR_RECORD_FIELDS(RecipeInstallManifest, m_apt, m_pip, m_npm, m_toolchains)

private:
    QStringList m_apt;
    QStringList m_pip;
    QStringList m_npm;
    QList<Toolchain> m_toolchains;
};

} // namespace quillmar::sandboxrules
