/*
 * Turns a worker and tab into a pane label and back, and derives the title and tokens reported for
 * a pane. The tab passes through its slug on the way out and is not restored, so "a b" comes back
 * as "a-b" and compares unequal to the original surface. No state is kept between calls.
 */
#include "adapters/Corrandel/CorrandelSurface.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

namespace quillmar::corrandel {

CorrandelSurfaceID::CorrandelSurfaceID(const WorkerID& worker, const QString& tab)
    : worker(worker), tab(tab.isEmpty() ? mainTab : tab)
{
}

QString CorrandelSurfaceID::description() const
{
    return worker.description() + u'/' + tab;
}

QString CorrandelPaneLabel::make(const CorrandelSurfaceID& surface)
{
    QString label = prefix + surface.worker.description();
    // A tab assigned empty later is not main, so it is written as ":main", which reads back as the
    // main surface.
    if (surface.tab != CorrandelSurfaceID::mainTab)
        label += u':' + slug(surface.tab);
    return label;
}

QString CorrandelPaneLabel::slug(const QString& tab)
{
    QString out;
    out.reserve(tab.size());
    for (const QStringView character : text::characters(tab)) {
        const char32_t first = text::firstCodePoint(character);
        // The first code point decides for the whole character, so a letter keeps its combining
        // marks. Different tabs can share a slug: "a:b" and "a b" both give "a-b".
        if (text::isLetter(first) || text::isNumber(first) || first == U'_' || first == U'-')
            out += character;
        else
            out += u'-';
    }
    return out.isEmpty() ? CorrandelSurfaceID::mainTab : out;
}

std::optional<CorrandelSurfaceID> CorrandelPaneLabel::parse(const std::optional<QString>& label)
{
    if (!label || !label->startsWith(prefix))
        return std::nullopt;
    const QStringView rest = QStringView(*label).mid(prefix.size());
    const qsizetype colon = rest.indexOf(u':');
    const std::optional<QUuid> uuid = parseUuid(colon < 0 ? rest : rest.left(colon));
    if (!uuid)
        return std::nullopt;
    // Without a colon, or with nothing after it, the tab is empty and the constructor makes it
    // main.
    const QString tab = colon < 0 ? QString() : rest.mid(colon + 1).toString();
    return CorrandelSurfaceID(WorkerID(*uuid), tab);
}

CorrandelDisplayMetadata::CorrandelDisplayMetadata(const WorkerID& worker, const QString& paneID,
                                                   const QString& sessionLabel, const QString& runtimeLabel)
    : paneID(paneID)
{
    const QString uuid = worker.description();
    const QStringList pieces = uuid.split(u'-', Qt::SkipEmptyParts);
    const QString shortID = pieces.isEmpty() ? uuid : pieces.first();
    title = QStringLiteral("Quillmar \u00b7 ") + shortID;
    tokens.insert(QStringLiteral("worker"), shortID);
    tokens.insert(QStringLiteral("session"), sessionLabel);
    tokens.insert(QStringLiteral("runtime"), runtimeLabel);
}

} // namespace quillmar::corrandel
