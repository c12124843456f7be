/*
 * Decides whether recipe and runtime pack rows may enter the catalog, by testing the strings that
 * later reach a command line. `recipeRefusal` and `packRefusal` run the single-value checks in a
 * fixed order and return the first failure as a text, or nothing when the row passes. The reasons
 * give a position or a member name, never the offending value.
 */
#include "models/RemoteCatalog/CatalogRowChecks.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/RuntimePack.h"

#include <QRegularExpression>

namespace quillmar::catalogchecks {

namespace {

// Anchored, so the whole string has to match. In "localhost:5000/tools/lint:1.2" the host is
// "localhost:5000", the path "tools/lint" and the tag "1.2". The host part needs its trailing
// slash, so in "tools:5000" the number is a tag and not a port.
const QRegularExpression& imageReferencePattern()
{
    // registry host: dot-separated labels of letters, digits and inner hyphens, then a port;
    // path component: lower-case letters and digits joined by ".", "_", "__" or runs of "-".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*(?::[0-9]+)?/)?"
        "[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*"
        "(?:/[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*)*"
        "(?::[A-Za-z0-9_][A-Za-z0-9_.-]{0,127})?"
        "(?:@sha256:[a-f0-9]{64})?")));
    return pattern;
}

bool onlyInstallCharacters(QStringView text)
{
    // Tested separately because "-" belongs to the allowed set and is fine later in the text.
    // Empty text passes both tests.
    if (text.startsWith(u'-'))
        return false;
    for (const QChar c : text) {
        if (!kInstallCharacters.contains(c))
            return false;
    }
    return true;
}

// Positions count from 1: for "curl" followed by "-y" the reason names entry 2.
std::optional<QString> firstBadEntry(const QStringList& entries, QStringView list)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!isInstallEntry(entries.at(i)))
            return QString(list + u" entry " + QString::number(i + 1)
                           + u" starts with \"-\" or holds a character outside the install set");
    }
    return std::nullopt;
}

} // namespace

bool isImageReference(QStringView image)
{
    // A name is at most 255 characters; a tag and a digest add at most 129 and 72.
    if (image.isEmpty() || image.size() > 255 + 129 + 72)
        return false;
    return imageReferencePattern().match(image.toString()).hasMatch();
}

bool isInstallEntry(QStringView entry)
{
    // Trimming comes first, so leading spaces cannot hide a "-". A space inside the entry still
    // fails, as the set has none.
    return onlyInstallCharacters(entry.trimmed());
}

bool isToolchainVersion(QStringView version)
{
    // Blank versions need their own case because the text is not trimmed below: two spaces pass
    // here, while " 3.12" fails on its space.
    if (version.trimmed().isEmpty())
        return true;
    return onlyInstallCharacters(version);
}

bool isMemoryLimit(QStringView memory)
{
    // "512m" passes; an empty string, "1.5g" and "2gb" do not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+[A-Za-z]?")));
    return pattern.match(memory.toString()).hasMatch();
}

std::optional<QString> recipeRefusal(const WorkerRecipe& recipe)
{
    if (!isImageReference(recipe.image))
        return QStringLiteral("image is not a valid image reference");
    if (auto bad = firstBadEntry(recipe.aptPackages, u"apt"))
        return bad;
    if (auto bad = firstBadEntry(recipe.pipPackages, u"pip"))
        return bad;
    if (auto bad = firstBadEntry(recipe.npmPackages, u"npm"))
        return bad;
    for (qsizetype i = 0; i < recipe.toolchains.size(); ++i) {
        if (!isToolchainVersion(recipe.toolchains.at(i).version))
            return QString(u"toolchain " + QString::number(i + 1)
                           + u" version starts with \"-\" or holds a character outside the install set");
    }
    if (!isMemoryLimit(recipe.memory))
        return QStringLiteral("memory is not digits with an optional unit letter");
    return std::nullopt;
}

std::optional<QString> packRefusal(const RuntimePack& pack)
{
    if (!isImageReference(pack.image))
        return QStringLiteral("image is not a valid image reference");
    // Memory is optional for a pack, and the chained tests guard both dereferences. In a recipe,
    // by contrast, an empty memory value is refused.
    if (pack.resources && pack.resources->memory && !isMemoryLimit(*pack.resources->memory))
        return QStringLiteral("memory is not digits with an optional unit letter");
    return std::nullopt;
}

} // namespace quillmar::catalogchecks
