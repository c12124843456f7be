/*
 * Reads the contract file through the bounded reader and walks down its JSON, giving up with an
 * empty map at the first level that has the wrong shape.
 */
#include "QuillmarCompanion/Runtime/Capture/DeliverableReaders.h"

#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime {

QMap<QString, QString> contractOutputLabels(const QString& folder)
{
    const std::optional<QByteArray> data = readBoundedFile(folder, kContractFileName);
    if (!data)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue definition = document.object().value(u"definition");
    if (!definition.isObject())
        return {};
    const QJsonValue outputs = definition.toObject().value(u"outputs");
    if (!outputs.isArray())
        return {};
    const QJsonArray list = outputs.toArray();
    // Checked before any label is taken: one entry that is not an object, such as a bare number,
    // empties the whole result instead of costing just that entry.
    for (const QJsonValue& output : list)
        if (!output.isObject())
            return {};
    QMap<QString, QString> labels;
    for (const QJsonValue& output : list) {
        const QJsonValue id = output.toObject().value(u"id");
        const QJsonValue label = output.toObject().value(u"label");
        // An object without both texts is merely skipped. The ids "Report" and "report" share the
        // key "report", so the later label wins.
        if (id.isString() && label.isString())
            labels.insert(id.toString().toLower(), label.toString());
    }
    return labels;
}

} // namespace quillmar::runtime
