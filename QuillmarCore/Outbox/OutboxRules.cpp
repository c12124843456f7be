/*
 * Classifies outbox files from their names and sizes alone. The methods of a listed file and the
 * inline test split a name at its last period through the same helpers, so they agree on its
 * extension. Copies are found in two passes: machineCopyStems collects stems over the whole
 * listing, and isMachineCopy then tests one file against that set.
 */
#include "QuillmarCore/Outbox/OutboxRules.h"

namespace quillmar::outbox {

namespace {

// The position of the period before the last extension; -1 when the name has none.
qsizetype extensionDot(const QString& name)
{
    return name.lastIndexOf(u'.');
}

QString lowercasedExtensionOf(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    // Without the check for -1, `mid(0)` would return the whole name and `README` would get the
    // extension `readme`.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

QString OutboxFileFacts::stem() const
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString OutboxFileFacts::lowercasedExtension() const
{
    return lowercasedExtensionOf(name);
}

const QSet<QString>& OutboxSurfacing::readableExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("html"),
                                          QStringLiteral("htm"), QStringLiteral("txt")};
    return extensions;
}

const QSet<QString>& OutboxSurfacing::machineExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("json"), QStringLiteral("csv")};
    return extensions;
}

QSet<QString> OutboxSurfacing::machineCopyStems(const QList<OutboxFileFacts>& files)
{
    QSet<QString> stems;
    for (const OutboxFileFacts& file : files)
        if (readableExtensions().contains(file.lowercasedExtension()))
            stems.insert(file.stem().toLower());
    return stems;
}

bool OutboxSurfacing::isMachineCopy(const OutboxFileFacts& file, const QSet<QString>& stems)
{
    // Both sides lower-case the stem, so `Data.CSV` matches the stem `data` taken from
    // `data.Html`.
    return machineExtensions().contains(file.lowercasedExtension()) && stems.contains(file.stem().toLower());
}

std::optional<QString> OutboxArtifactScan::artifactType(QStringView extension)
{
    const QString lowered = extension.toString().toLower();
    if (lowered == u"md" || lowered == u"markdown" || lowered == u"txt" || lowered == u"json" || lowered == u"csv")
        return QStringLiteral("markdown");
    if (lowered == u"html" || lowered == u"htm")
        return QStringLiteral("html");
    return std::nullopt;
}

bool OutboxArtifactScan::isInlineArtifact(const QString& name, qint64 size)
{
    // The receipt needs its own test because its `json` extension has an artifact type and would
    // pass the next one.
    return name != kKnowledgeMetricsName && artifactType(lowercasedExtensionOf(name)).has_value()
           && size <= kInlineSizeLimit;
}

} // namespace quillmar::outbox
