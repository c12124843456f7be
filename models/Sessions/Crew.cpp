#include "models/Sessions/Crew.h"

#include <algorithm>

namespace quillmar::CrewPresentation {

namespace {

bool flagged(const Worker& worker, const QString& key)
{
    return worker.metadata && worker.metadata->value(key) == QStringLiteral("1");
}

} // namespace

std::pair<qsizetype, QString> roleRank(const Worker& worker, const QStringList& roleOrder)
{
    const QString role = worker.metadata ? worker.metadata->value(roleKey) : QString();
    const qsizetype index = roleOrder.indexOf(role);
    return {index < 0 ? roleOrder.size() : index, role};
}

std::optional<Crew> crew(const QList<Worker>& workers, const QStringList& roleOrder)
{
    QList<Worker> members;
    QList<Worker> nonMembers;
    for (const Worker& worker : workers)
        (flagged(worker, memberKey) ? members : nonMembers).append(worker);
    if (members.isEmpty())
        return std::nullopt;
    const Worker* lead = nullptr;
    for (const Worker& worker : nonMembers) {
        if (flagged(worker, leadKey)) {
            lead = &worker;
            break;
        }
    }
    if (!lead) {
        QList<const Worker*> candidates;
        for (const Worker& worker : nonMembers) {
            if (!worker.metadata || !worker.metadata->contains(roleKey))
                candidates.append(&worker);
        }
        if (candidates.size() != 1)
            return std::nullopt;
        lead = candidates.first();
    }
    // Keys computed once; roles compare in NFC by scalar value, case-sensitive, no locale.
    struct Keyed {
        qsizetype index;
        std::u32string role;
        Worker worker;
    };
    QList<Keyed> keyed;
    for (const Worker& member : members) {
        auto [index, role] = roleRank(member, roleOrder);
        keyed.append({index, role.normalized(QString::NormalizationForm_C).toStdU32String(), member});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.index != b.index ? a.index < b.index : a.role < b.role;
    });
    Crew out;
    out.lead = *lead;
    for (const Keyed& entry : keyed)
        out.members.append(entry.worker);
    for (const Worker& worker : nonMembers) {
        if (worker.id != out.lead.id)
            out.others.append(worker);
    }
    return out;
}

bool isBusy(WorkerStatus status)
{
    return status == WorkerStatus::working || status == WorkerStatus::searching || status == WorkerStatus::deploying
           || status == WorkerStatus::reviewing;
}

QString statusLine(const Crew& crew)
{
    const auto waits = [](const Worker& worker) { return worker.status == WorkerStatus::waitingApproval; };
    if (waits(crew.lead) || std::any_of(crew.members.begin(), crew.members.end(), waits))
        return QStringLiteral("Waiting for you");
    const auto busy = std::count_if(crew.members.begin(), crew.members.end(),
                                    [](const Worker& worker) { return isBusy(worker.status); });
    if (busy > 0)
        return QStringLiteral("Building ") + QString::number(busy) + QStringLiteral(" of ")
               + QString::number(crew.members.size());
    if (!isBusy(crew.lead.status))
        return QStringLiteral("Done");
    return crew.members.isEmpty() ? QStringLiteral("Planning") : QStringLiteral("Integrating");
}

QString memberTitle(const Worker& worker)
{
    const QString role = worker.metadata ? worker.metadata->value(roleKey) : QString();
    if (role.isEmpty())
        return worker.name;
    // The first user-visible character, a surrogate pair kept whole.
    const qsizetype first = role[0].isHighSurrogate() && role.size() > 1 ? 2 : 1;
    return role.left(first).toUpper() + role.mid(first);
}

} // namespace quillmar::CrewPresentation
