#pragma once
// How to start a session's worker again: the agent runtime and model backend it ran, its
// container image and resources, the catalog recipe and solution it came from, its first
// prompt and display name. The launch code makes one when it starts a worker; the session
// manager merges its entries into the session's metadata map under "resume.*" keys and reads
// them back when the worker has to be started again. It has no JSON form of its own.

#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"

#include <QString>

#include <optional>

namespace quillmar {

struct SessionResume {
    // The most characters (as the user sees them) of a prompt the record keeps.
    static constexpr qsizetype maxPromptLength = 2000;
    // Recipe id of an ad-hoc recipe when the record names none.
    static constexpr QStringView adHocRecipeID = u"ad-hoc";
    static constexpr QStringView adHocSymbol = u"shippingbox";
    static constexpr qint64 defaultCPUs = 2;
    static constexpr QStringView defaultMemory = u"2g";

    // The catalog recipe the worker was started from.
    std::optional<QString> recipeID;
    // The agent runtime the worker ran.
    QString runtime;
    // The model backend the runtime ran against.
    std::optional<QString> backend;
    // The container image.
    std::optional<QString> image;
    std::optional<qint64> cpus;
    // In the container engine's notation ("2g").
    std::optional<QString> memory;
    std::optional<QString> solutionID;
    // The first prompt, at most `maxPromptLength` characters when made here.
    std::optional<QString> prompt;
    // The name shown for the worker.
    std::optional<QString> displayName;

    SessionResume() = default;
    // Stores every value as given, except that a longer prompt is cut to its first
    // `maxPromptLength` characters (never inside a character).
    SessionResume(std::optional<QString> recipeID, QString runtime, std::optional<QString> backend,
                  std::optional<QString> image, std::optional<qint64> cpus, std::optional<QString> memory,
                  std::optional<QString> solutionID, std::optional<QString> prompt, std::optional<QString> displayName);

    // The "resume.*" entries to merge into a session's metadata: one for each present field
    // (an empty prompt is left out), nothing for an absent one. Merging therefore never
    // removes an entry an earlier record left.
    [[nodiscard]] StringMap variables() const;
    // The record kept in a metadata map; none without a map or without a runtime that is
    // non-blank after trimming spaces and tabs. Other entries are taken exactly as stored, and
    // "resume.cpus" only when it is a whole decimal number.
    [[nodiscard]] static std::optional<SessionResume> fromVariables(const std::optional<StringMap>& variables);

    // The display name trimmed of spaces and tabs when that leaves something, else the runtime.
    [[nodiscard]] QString displayLabel() const;
    // "claude-code · openrouter · 4 CPU · 8G": the runtime, then the backend (when set and not
    // the runtime), the CPU count and the memory, each when present.
    [[nodiscard]] QString summaryLine() const;
    // The recipe to start the worker with: the catalog recipe the caller found, unchanged;
    // else an ad-hoc recipe built from this record when it names an image; else none.
    [[nodiscard]] std::optional<WorkerRecipe> recipe(const std::optional<WorkerRecipe>& catalogRecipe) const;

    QUILLMAR_RECORD_FIELDS(SessionResume, recipeID, runtime, backend, image, cpus, memory, solutionID, prompt,
                           displayName)
};

} // namespace quillmar
