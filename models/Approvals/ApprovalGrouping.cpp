/*
 * Gathers pending requests into session and worker groups in three passes. The first looks up each
 * request's worker, picks a group key and notes the worker's name. The second sorts the members of
 * each group and finds its most urgent request, and the third orders the groups by those leads.
 * All working state is local to the call.
 */
#include "models/Approvals/ApprovalGrouping.h"

#include "models/Approvals/ApprovalTriage.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quillmar::ApprovalGrouping {

namespace {

const QString kUnknownWorker = QStringLiteral("Unknown worker");

struct Key {
    QString title;
    bool isSession = false;
    QList<ApprovalRequest> requests;
    QSet<QUuid> workers;
};

} // namespace

QList<ApprovalGroup> groups(const QList<ApprovalRequest>& requests, const WorkerLookup& worker)
{
    // Keeps the keys in first-seen order, because QHash iterates in no dependable order.
    QStringList order;
    QHash<QString, Key> keys;
    // Names in NFC, so canonically equal names meet.
    QHash<QUuid, QString> names;
    for (const ApprovalRequest& request : requests) {
        // With an empty lookup each request counts as coming from an unknown worker and is grouped
        // by its worker id.
        const std::optional<Worker> found = worker ? worker(request.workerID) : std::nullopt;
        const QString name = found ? found->name : kUnknownWorker;
        names.insert(request.id, text::canonicalKey(name));
        QString key;
        QString title;
        bool isSession = false;
        if (const auto session = found ? found->sessionID() : std::nullopt) {
            key = QStringLiteral("session-") + uuidText(session->rawValue());
            title = found->sessionName().value_or(QStringLiteral("Session"));
            isSession = true;
        } else {
            key = QStringLiteral("worker-") + uuidText(request.workerID.rawValue());
            title = name;
        }
        auto it = keys.find(key);
        if (it == keys.end()) {
            order.append(key);
            // The title is fixed by the first request that opens the group; later members do not
            // change it.
            it = keys.insert(key, Key{title, isSession, {}, {}});
        }
        it->requests.append(request);
        it->workers.insert(request.workerID.rawValue());
    }

    // Strict weak orders: equal keys compare false both ways.
    const auto memberBefore = [&names](const ApprovalRequest& a, const ApprovalRequest& b) {
        const int byName = text::compareScalars(names.value(a.id), names.value(b.id));
        if (byName != 0)
            return byName < 0;
        // Equal names can belong to different workers. Urgency decides only within one worker;
        // otherwise the id text does, so the requests of two namesakes never interleave.
        if (a.workerID == b.workerID)
            return ApprovalTriage::precedes(a, b);
        return uuidText(a.workerID.rawValue()) < uuidText(b.workerID.rawValue());
    };
    struct Built {
        ApprovalGroup group;
        ApprovalRequest lead;
    };
    QList<Built> built;
    built.reserve(order.size());
    for (const QString& key : order) {
        Key& entry = keys[key];
        std::stable_sort(entry.requests.begin(), entry.requests.end(), memberBefore);
        // The first member leads by name, not urgency, so the most urgent one has to be searched
        // for.
        ApprovalRequest lead = entry.requests.first();
        for (const ApprovalRequest& request : entry.requests) {
            if (ApprovalTriage::precedes(request, lead))
                lead = request;
        }
        // The worker set drops repeats: three requests from two workers give a count of 2.
        built.append({ApprovalGroup{key, entry.title, entry.isSession, qint64(entry.workers.size()), entry.requests},
                      lead});
    }
    std::stable_sort(built.begin(), built.end(),
                     [](const Built& g, const Built& h) { return ApprovalTriage::precedes(g.lead, h.lead); });
    QList<ApprovalGroup> result;
    result.reserve(built.size());
    for (Built& entry : built)
        result.append(std::move(entry.group));
    return result;
}

} // namespace quillmar::ApprovalGrouping
