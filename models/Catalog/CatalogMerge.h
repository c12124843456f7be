#pragma once
// The one merge of catalog rows: a built-in list overlaid by the rows of a downloaded
// catalog document, matched by a text id (models, routes by capability, recipes, packs, …).
//
// An empty overlay leaves the base unchanged. Otherwise the first base row of each id is
// kept, in base order; an overlay row replaces the row of its id in place (of two overlay
// rows with one id the later wins); ids the base lacks are appended in overlay order.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace quillmar {

template <typename Row, typename IdOf>
[[nodiscard]] QList<Row> mergeByID(const QList<Row>& base, const QList<Row>& overlay, IdOf idOf)
{
    if (overlay.isEmpty())
        return base;

    QHash<QString, Row> latest;
    QList<QString> overlayOrder;
    for (const Row& row : overlay) {
        const QString id = idOf(row);
        if (!latest.contains(id))
            overlayOrder.append(id);
        latest.insert(id, row);
    }

    QList<Row> merged;
    merged.reserve(base.size() + overlayOrder.size());
    QSet<QString> seen;
    for (const Row& row : base) {
        const QString id = idOf(row);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const auto replacement = latest.constFind(id);
        merged.append(replacement != latest.constEnd() ? *replacement : row);
    }
    for (const QString& id : overlayOrder) {
        if (!seen.contains(id))
            merged.append(latest.value(id));
    }
    return merged;
}

} // namespace quillmar
