/*
 * Converts runtime packs to and from JSON, holds the built-in packs and works out what a recipe's
 * container starts with. Each built-in pack is a function-local static, and `all` copies the four
 * into one list on its first call. `builtIn` searches that list, while `resolve` searches whatever
 * list its caller passes. The default version is shared by the built-in packs and by decoded packs
 * that name none, so changing it affects both.
 */
#include "models/Runtime/RuntimePack.h"

#include "models/Catalog/WorkerRecipe.h"

namespace quillmar {

namespace {

const QString& runtimePackDefaultVersion()
{
    static const QString version = QStringLiteral("1.0.0");
    return version;
}

const QString& runtimePackDefaultImage()
{
    static const QString image = QStringLiteral("quillmar/agent:claude");
    return image;
}

// Turns UTF-16 literals into a list of owned strings, keeping their order and any duplicates.
QList<QString> runtimePackStrings(std::initializer_list<const char16_t*> items)
{
    QList<QString> out;
    for (const char16_t* item : items)
        out.append(QString::fromUtf16(item));
    return out;
}

} // namespace

void RuntimePack::Resources::encode(JsonObjectWriter& out) const
{
    out.write(u"cpus", cpus);
    out.write(u"memory", memory);
    out.write(u"disk", disk);
}

RuntimePack::Resources RuntimePack::Resources::decode(const JsonObjectReader& in)
{
    // Each limit is optional by itself, so a pack can set the CPU count and leave memory to the
    // recipe.
    Resources resources;
    resources.cpus = in.optional<qint64>(u"cpus");
    resources.memory = in.optional<QString>(u"memory");
    resources.disk = in.optional<QString>(u"disk");
    return resources;
}


void RuntimePack::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"version", version);
    out.write(u"image", image);
    out.write(u"capabilities", capabilities);
    out.write(u"agentRequires", agentRequires);
    out.write(u"resources", resources);
    out.write(u"licenses", licenses);
    out.write(u"skills", skills);
}

RuntimePack RuntimePack::decode(const JsonObjectReader& in)
{
    RuntimePack pack;
    // The id has no default because `resolve` and `builtIn` find packs by it.
    pack.id = in.required<QString>(u"id");
    pack.version = in.defaulted<QString>(u"version", runtimePackDefaultVersion());
    pack.image = in.defaulted<QString>(u"image", runtimePackDefaultImage());
    pack.capabilities = in.defaulted<QList<QString>>(u"capabilities", {});
    pack.agentRequires = in.defaulted<QList<QString>>(u"agentRequires", {});
    // Missing resources stay absent, which `resolve` treats as having no say over CPU count or
    // memory.
    pack.resources = in.optional<Resources>(u"resources");
    pack.licenses = in.optional<QString>(u"licenses");
    pack.skills = in.defaulted<QList<QString>>(u"skills", {});
    return pack;
}


namespace RuntimePackCatalog {

const RuntimePack& general()
{
    // The values are positional and must follow the field order of `RuntimePack`. The two
    // `std::nullopt` entries are resources and licenses, so choosing this pack sets the image but
    // keeps the recipe's CPU count and memory.
    static const RuntimePack pack{QStringLiteral("quillmar.general"), runtimePackDefaultVersion(),
                                  QStringLiteral("quillmar/agent:claude"), {}, {}, std::nullopt, std::nullopt, {}};
    return pack;
}

const RuntimePack& docs()
{
    static const RuntimePack pack{
        QStringLiteral("quillmar.docs"),
        runtimePackDefaultVersion(),
        QStringLiteral("quillmar/agent:docs"),
        runtimePackStrings({u"pdf", u"images", u"ocr", u"tables", u"markdown", u"structured_output", u"rag", u"qkf"}),
        runtimePackStrings({u"tool_calling", u"filesystem"}),
        RuntimePack::Resources{4, QStringLiteral("8g"), QStringLiteral("8g")},
        QStringLiteral("MIT-only"),
        runtimePackStrings({u"quillmar-result", u"document-pipeline"}),
    };
    return pack;
}

const RuntimePack& rireza()
{
    static const RuntimePack pack{
        QStringLiteral("quillmar.rireza"),
        runtimePackDefaultVersion(),
        QStringLiteral("quillmar/agent:gstack"),
        runtimePackStrings({u"browser", u"engineering_skills", u"code_review", u"qa", u"security_review", u"release"}),
        runtimePackStrings({u"tool_calling", u"filesystem", u"shell"}),
        RuntimePack::Resources{4, QStringLiteral("6g"), QStringLiteral("8g")},
        QStringLiteral("MIT-only"),
        {},
    };
    return pack;
}

const RuntimePack& resume()
{
    static const RuntimePack pack{
        QStringLiteral("quillmar.resume"),
        runtimePackDefaultVersion(),
        QStringLiteral("quillmar/agent:resume"),
        runtimePackStrings({u"pdf", u"resume_render", u"ats_analysis"}),
        runtimePackStrings({u"tool_calling", u"filesystem", u"shell"}),
        RuntimePack::Resources{2, QStringLiteral("3g"), QStringLiteral("4g")},
        QStringLiteral("MIT-only"),
        {},
    };
    return pack;
}

const QList<RuntimePack>& all()
{
    // The list holds copies, so its elements are not the same objects that `general()` and the
    // others return, though their contents are equal.
    static const QList<RuntimePack> packs{general(), docs(), rireza(), resume()};
    return packs;
}

std::optional<RuntimePack> builtIn(QStringView id)
{
    // The match is exact and case-sensitive, and the caller receives its own copy of the pack.
    for (const RuntimePack& pack : all()) {
        if (pack.id == id)
            return pack;
    }
    return std::nullopt;
}

ResolvedRuntime resolve(const WorkerRecipe& recipe, const QList<RuntimePack>& packs)
{
    return resolve(recipe.image, recipe.packID, recipe.cpus, recipe.memory, packs);
}

ResolvedRuntime resolve(const QString& recipeImage, const std::optional<QString>& packID, qint64 recipeCpus,
                        const QString& recipeMemory, const QList<RuntimePack>& packs)
{
    // Start from the recipe's own values, so both a missing pack id and an unmatched one return
    // them untouched.
    ResolvedRuntime resolved{recipeImage, recipeCpus, recipeMemory};
    if (!packID)
        return resolved;
    for (const RuntimePack& pack : packs) {
        if (pack.id != *packID)
            continue;
        // The pack's image replaces the recipe's even when the pack sets no resources. A recipe
        // asking for 8 CPUs and "16g" with pack "quillmar.resume" gets "quillmar/agent:resume", 2
        // CPUs and "3g"; with "quillmar.general" it keeps 8 and "16g".
        resolved.image = pack.image;
        if (pack.resources) {
            resolved.cpus = pack.resources->cpus.value_or(recipeCpus);
            resolved.memory = pack.resources->memory.value_or(recipeMemory);
        }
        // Returning here makes the first match win when the list holds duplicate ids.
        return resolved;
    }
    return resolved;
}

} // namespace RuntimePackCatalog
} // namespace quillmar
