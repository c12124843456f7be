#pragma once
// Checks on the catalog values that end up on a command line: image references, the
// packages and toolchain versions baked into an image, memory limits. The catalog document
// carries no signature, so a recipe or runtime pack row that fails one is refused when a
// document is applied; the container spawn and the image bake check the same values again
// where they use them.
//
// Pure functions; any thread may call them. Their fixed patterns are built once.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar {

struct RuntimePack;
struct WorkerRecipe;

namespace catalogchecks {

// The characters an install entry or a toolchain version may hold in an image bake.
inline constexpr QStringView kInstallCharacters =
    u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-=<>~![],:/@^";

// An image reference: an optional registry host (with an optional port), a path of
// lower-case components, an optional tag and an optional "sha256" digest. Nothing that
// starts with "-" is one.
[[nodiscard]] bool isImageReference(QStringView image);

// An apt, pip or npm entry as the bake takes it (trimmed of white space): blank, or only
// characters of `kInstallCharacters` and not starting with "-" (so no option such as
// "--index-url=…").
[[nodiscard]] bool isInstallEntry(QStringView entry);

// A toolchain version as the bake takes it (untrimmed): blank, or only characters of
// `kInstallCharacters` and not starting with "-".
[[nodiscard]] bool isToolchainVersion(QStringView version);

// Digits with an optional unit letter ("2g", "512m", "1073741824").
[[nodiscard]] bool isMemoryLimit(QStringView memory);

// Why a recipe row is refused, naming the member but never its value; none when it passes.
[[nodiscard]] std::optional<QString> recipeRefusal(const WorkerRecipe& recipe);
// The same for a runtime pack row: its image, and its memory when it sets one.
[[nodiscard]] std::optional<QString> packRefusal(const RuntimePack& pack);

} // namespace catalogchecks

} // namespace quillmar
