/*
 * Turns a folder listing into an ordered list of verdicts. evaluate collects the stems of the
 * whole listing before it judges a single file, then sorts and passes each file to decide, which
 * returns at the first rule that matches. The title is built inside decide before the inline
 * check, because that check looks it up. The ledger is read through a const context and is not
 * updated here.
 */
#include "QuillmarCore/Outbox/OutboxSurfacing.h"

#include <algorithm>

namespace quillmar::outbox {

namespace {

// Names in composed form, as scalar values: UTF-16 order would put the characters above the
// surrogates after those beyond the basic plane.
QList<uint> surfacingSortKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

QString upperFirstOfTitle(const QString& piece)
{
    // Works on scalar values so that a first character stored as two UTF-16 units is not split;
    // upper-casing it as a string lets it grow, as `ß` does to `SS`.
    const QList<uint> scalars = piece.toUcs4();
    if (scalars.isEmpty())
        return piece;
    const uint first = scalars.first();
    const QString head = QString::fromUcs4(reinterpret_cast<const char32_t*>(&first), 1).toUpper();
    return head + QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData() + 1), scalars.size() - 1);
}

} // namespace

QList<OutboxSurfacingVerdict> OutboxSurfacing::evaluate(const QList<OutboxFileFacts>& files, const Context& context)
{
    const QSet<QString> stems = machineCopyStems(files);
    QList<std::pair<QList<uint>, const OutboxFileFacts*>> sorted;
    sorted.reserve(files.size());
    for (const OutboxFileFacts& file : files)
        sorted.append({surfacingSortKey(file.name), &file});
    // Stable, so files with equal keys keep their listing order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<OutboxSurfacingVerdict> verdicts;
    verdicts.reserve(files.size());
    for (const auto& [key, file] : sorted)
        verdicts.append(OutboxSurfacingVerdict{*file, decide(*file, stems, context)});
    return verdicts;
}

OutboxSurfacingDecision OutboxSurfacing::decide(const OutboxFileFacts& file, const QSet<QString>& machineCopyStems,
                                                const Context& context)
{
    using Hold = OutboxSurfacingDecision::Hold;
    using Ignore = OutboxSurfacingDecision::Ignore;
    if (file.name == kKnowledgeMetricsName)
        return OutboxSurfacingDecision::ignore(Ignore::reservedReceipt);
    if (!file.isRegularFile)
        return OutboxSurfacingDecision::ignore(Ignore::notARegularFile);
    // Compares for equality, so a file whose date moved backwards is judged again too.
    if (const auto seen = context.ledger.constFind(file.name);
        seen != context.ledger.constEnd() && *seen == file.modifiedAt)
        return OutboxSurfacingDecision::ignore(Ignore::unchangedSinceLastScan);
    const std::optional<QString> type = OutboxArtifactScan::artifactType(file.lowercasedExtension());
    if (!type)
        return OutboxSurfacingDecision::ignore(Ignore::unsupportedExtension);
    // JSON and CSV have an artifact type, so without this rule `report.json` would get its own
    // card beside `report.md`.
    if (isMachineCopy(file, machineCopyStems))
        return OutboxSurfacingDecision::hold(Hold::machineCopy);
    const QString cardTitle = title(file.stem(), context.slotLabels);
    // A UTF-8 character takes at most four bytes, so an inline body of 100 characters covers a
    // file of up to 400 bytes.
    if (const auto inlined = context.inlineTitles.constFind(cardTitle.toLower());
        inlined != context.inlineTitles.constEnd() && file.size <= 4 * *inlined)
        return OutboxSurfacingDecision::hold(Hold::alreadyInline);
    if (file.size > context.sizeCap)
        return OutboxSurfacingDecision::hold(Hold::tooLarge);
    // A slot label arrives unsanitized; for a humanized title this second pass changes nothing.
    return OutboxSurfacingDecision::card(*type, sanitizedTitle(cardTitle));
}

QString OutboxSurfacing::title(const QString& stem, const QMap<QString, QString>& slotLabels)
{
    if (const auto label = slotLabels.constFind(stem.toLower()); label != slotLabels.constEnd())
        return *label;
    return humanizedTitle(stem);
}

QString OutboxSurfacing::humanizedTitle(const QString& stem)
{
    QString spaced = stem;
    spaced.replace(u'-', u' ').replace(u'_', u' ');
    QStringList pieces = spaced.split(u' ', Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        piece = upperFirstOfTitle(piece);
    const QString joined = pieces.join(u' ');
    // `q3--sales_report` becomes `Q3 Sales Report`; a stem of `--` leaves no pieces and is kept as
    // it is.
    return sanitizedTitle(joined.isEmpty() ? stem : joined);
}

QString OutboxSurfacing::sanitizedTitle(const QString& text)
{
    QString out = text;
    out.replace(u'"', u'\'').replace(u'<', u'(').replace(u'>', u')');
    return out;
}

} // namespace quillmar::outbox
