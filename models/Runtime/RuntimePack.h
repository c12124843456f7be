#pragma once
// Runtime packs: the container images workers run in, what they offer and what they need,
// the four packs built in, and the resolution of a worker recipe to the image, CPU count and
// memory its container starts with.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct WorkerRecipe;

struct RuntimePack {
    struct Resources {
        std::optional<qint64> cpus;
        std::optional<QString> memory; // the container engine's size notation, never parsed
        std::optional<QString> disk;

        void encode(JsonObjectWriter& out) const;
        static Resources decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Resources, cpus, memory, disk)
    };

    QString id;
    QString version;
    QString image;
    QList<QString> capabilities;
    QList<QString> agentRequires;
    std::optional<Resources> resources;
    std::optional<QString> licenses;
    QList<QString> skills;

    void encode(JsonObjectWriter& out) const;
    // Lenient except for "id"; a present key of the wrong type fails the whole pack.
    static RuntimePack decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimePack, id, version, image, capabilities, agentRequires, resources, licenses, skills)
};

// What a recipe resolves to. No JSON form.
struct ResolvedRuntime {
    QString image;
    qint64 cpus = 0;
    QString memory;

    friend bool operator==(const ResolvedRuntime&, const ResolvedRuntime&) = default;
};

namespace RuntimePackCatalog {

// The built-in packs, made once on first use (safe from any thread).
[[nodiscard]] const RuntimePack& general();
[[nodiscard]] const RuntimePack& docs();
[[nodiscard]] const RuntimePack& rireza();
[[nodiscard]] const RuntimePack& resume();
// general, docs, rireza, resume.
[[nodiscard]] const QList<RuntimePack>& all();

// The built-in pack with exactly this id.
[[nodiscard]] std::optional<RuntimePack> builtIn(QStringView id);

// The first pack of `packs` whose id equals the recipe's `packID` exactly decides the image,
// and its resources' CPU count and memory where they are set; without a pack id, or without a
// match, the recipe's own image, CPU count and memory stand. Callers pass `all()`.
[[nodiscard]] ResolvedRuntime resolve(const WorkerRecipe& recipe, const QList<RuntimePack>& packs);
// The same from the four recipe values it reads.
[[nodiscard]] ResolvedRuntime resolve(const QString& recipeImage, const std::optional<QString>& packID,
                                      qint64 recipeCpus, const QString& recipeMemory,
                                      const QList<RuntimePack>& packs);

} // namespace RuntimePackCatalog

} // namespace quillmar
