#include "models/Jobs/JobSlotCheck.h"

namespace quillmar {

QString JobSlotCheck::fileExtension(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QList<JobSlotCheck::Unmet> JobSlotCheck::unmet(const JobContract& contract, const QStringList& files,
                                               const std::optional<QSet<QString>>& connectedConnectors)
{
    using Kind = JobContract::SlotKind;
    QList<Unmet> unmetSlots;
    for (const JobContract::Slot& slot : contract.inputs) {
        if (!slot.required)
            continue;
        bool met = true;
        switch (slot.kind) {
        case Kind::text:
        case Kind::knowledge:
        case Kind::document:
            break;
        case Kind::connector:
            if (slot.connectorID && connectedConnectors)
                met = connectedConnectors->contains(*slot.connectorID);
            break;
        case Kind::file:
            if (files.isEmpty()) {
                met = false;
            } else if (slot.accepts && !slot.accepts->isEmpty()) {
                QSet<QString> accepted;
                for (const QString& entry : *slot.accepts)
                    accepted.insert(entry.toLower());
                met = std::any_of(files.begin(), files.end(),
                                  [&accepted](const QString& file) { return accepted.contains(fileExtension(file)); });
            }
            break;
        }
        if (!met)
            unmetSlots.append(Unmet{slot.id, slot.label, slot.kind});
    }
    return unmetSlots;
}

} // namespace quillmar
