/*
 * Cleans and orders the four install lists once, in the constructor, so the queries can scan the
 * stored members without checking for blanks or repeats again. A manifest built from a recipe
 * delegates to the list constructor and so passes through the same helpers. The queries then only
 * read those members.
 */
#include "QuillmarCore/Sandbox/RecipeInstallManifest.h"

#include <algorithm>
#include <utility>

namespace quillmar::sandboxrules {

namespace {

QStringList normalizedEntries(const QStringList& entries)
{
    QStringList kept;
    kept.reserve(entries.size());
    for (const QString& entry : entries) {
        QString trimmed = entry.trimmed();
        // Trimming comes before the duplicate test, so " git" and "git" collapse into one entry.
        // The test is case-sensitive: "Flask" and "flask" both stay.
        if (!trimmed.isEmpty() && !kept.contains(trimmed))
            kept.append(std::move(trimmed));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

QList<Toolchain> normalizedToolchains(const QList<Toolchain>& toolchains)
{
    QList<Toolchain> kept;
    kept.reserve(toolchains.size());
    for (const Toolchain& toolchain : toolchains) {
        // The version is judged trimmed but kept as written: the spec carries it unchanged.
        if (!toolchain.version.trimmed().isEmpty() && !kept.contains(toolchain))
            kept.append(toolchain);
    }
    std::sort(kept.begin(), kept.end(), [](const Toolchain& a, const Toolchain& b) {
        const QString kindA = rawValue(a.kind);
        const QString kindB = rawValue(b.kind);
        if (kindA != kindB)
            return kindA < kindB;
        // Versions compare as text, not numbers: "1.10" sorts before "1.9". The order has to be
        // repeatable, not chronological.
        return a.version < b.version;
    });
    return kept;
}

// The leading run of letters, digits, "-" and "_": the package name of a requirement.
QStringView leadingName(QStringView requirement)
{
    // "playwright[extra]==1.2" stops at "[" and gives "playwright", while "playwright-foo" is
    // taken whole and so does not match. The result is empty when the first character is outside
    // the set, and it is a view into the argument's text, which must outlive it.
    qsizetype end = 0;
    while (end < requirement.size()) {
        const QChar c = requirement.at(end);
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
            break;
        ++end;
    }
    return requirement.first(end);
}

} // namespace

RecipeInstallManifest::RecipeInstallManifest(QStringList apt, QStringList pip, QStringList npm,
                                             QList<Toolchain> toolchains)
    : m_apt(normalizedEntries(apt)),
      m_pip(normalizedEntries(pip)),
      m_npm(normalizedEntries(npm)),
      m_toolchains(normalizedToolchains(toolchains))
{
}

RecipeInstallManifest::RecipeInstallManifest(const WorkerRecipe& recipe)
    : RecipeInstallManifest(recipe.aptPackages, recipe.pipPackages, recipe.npmPackages, recipe.toolchains)
{
}

bool RecipeInstallManifest::isEmpty() const
{
    // A recipe listing only blank entries is empty too, since they were dropped on construction.
    return m_apt.isEmpty() && m_pip.isEmpty() && m_npm.isEmpty() && m_toolchains.isEmpty();
}

bool RecipeInstallManifest::needsPlaywright() const
{
    return std::any_of(m_pip.cbegin(), m_pip.cend(), [](const QString& entry) {
        const QString lowered = entry.toLower();
        return leadingName(lowered) == u"playwright";
    });
}

bool RecipeInstallManifest::installsPython() const
{
    return std::any_of(m_toolchains.cbegin(), m_toolchains.cend(),
                       [](const Toolchain& toolchain) { return toolchain.kind == Toolchain::Kind::python; });
}

QStringList RecipeInstallManifest::entries() const
{
    // Repeats are dropped within each list only, so a name in both apt and npm appears twice here.
    QStringList all = m_apt + m_pip + m_npm;
    for (const Toolchain& toolchain : m_toolchains)
        all.append(toolchain.spec());
    return all;
}

} // namespace quillmar::sandboxrules
