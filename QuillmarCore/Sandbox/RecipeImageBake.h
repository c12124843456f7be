#pragma once
// A recipe's derived image: the standard agent image with the recipe's packages and
// toolchains installed at build time by the same step a box would otherwise run at boot.
// The stamp names exactly what was installed into what; an image stored under the tag is
// current only while its recorded stamp equals the stamp computed now. Pure: text in, text
// out, no files, no processes, no clock.

#include "QuillmarCore/Sandbox/RecipeInstallManifest.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::sandboxrules {

struct DerivedRecipeImage {
    // "quillmar/agent:r-" and the recipe ID; the same whatever the stamp.
    QString tag;
    QString recipeID;
    // 64 lower-case hexadecimal digits.
    QString stamp;
    QString dockerfile;
    RecipeInstallManifest manifest;

    QUILLMAR_RECORD_FIELDS(DerivedRecipeImage, tag, recipeID, stamp, dockerfile, manifest)
};

namespace RecipeImageBake {

// Where the baked browsers and Python builds live: the runtime mounts shared caches over the
// default locations of both, which would hide anything baked there.
inline constexpr QStringView playwrightBrowsersPath = u"/opt/ms-playwright";
inline constexpr QStringView uvPythonInstallDir = u"/opt/uv-python";

// The most install entries (packages and toolchains together) one derived image takes.
inline constexpr qsizetype kMaxEntries = 200;

// SHA-256 over the scheme version, the base image and its version and the normalised lists.
[[nodiscard]] QString stamp(const RecipeInstallManifest& manifest, const QString& baseImage,
                            const std::optional<QString>& baseVersion);

[[nodiscard]] QString dockerfile(const RecipeInstallManifest& manifest, const QString& recipeID,
                                 const QString& baseImage, const QString& stamp);

// None when there is nothing to bake or when the recipe ID, an entry or the base image is not
// one the Dockerfile may carry; the launch then installs the recipe's tools at boot.
[[nodiscard]] std::optional<DerivedRecipeImage> derivedImage(const std::optional<QString>& recipeID,
                                                             const RecipeInstallManifest& manifest,
                                                             const QString& baseImage,
                                                             const std::optional<QString>& baseVersion);
[[nodiscard]] std::optional<DerivedRecipeImage> derivedImage(const WorkerRecipe& recipe, const QString& baseImage,
                                                             const std::optional<QString>& baseVersion);

} // namespace RecipeImageBake

} // namespace quillmar::sandboxrules
