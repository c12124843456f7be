/*
 * Keeps worker records in an in-memory list, searched from the front by worker name, and converts
 * such lists to and from JSON. decodeStored and encodeStored are static and touch no store: their
 * caller passes the decoded workers to load and later encodes what allWorkers returns. Records
 * enter the list only through upsert, which keeps names unique. The setters and
 * nextOutboundSequence change the list alone, so a change lasts beyond the program only when the
 * caller writes the list out again.
 */
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerTrustStore.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace quillmar::runtime {

namespace {

// Checked when signingKey reads a key, not when a record is decoded, so a record with a key of
// another length still loads and keeps its other data.
constexpr qsizetype kKeyLength = 32;

} // namespace

void WorkerTrustStore::Worker::Registration::encode(JsonObjectWriter& out) const
{
    out.write(u"registeredName", registeredName);
    out.write(u"manifest", manifest);
    out.write(u"at", at);
}

WorkerTrustStore::Worker::Registration WorkerTrustStore::Worker::Registration::decode(const JsonObjectReader& in)
{
    Registration registration;
    registration.registeredName = in.required<QString>(u"registeredName");
    registration.manifest = in.required<RuntimeManifest>(u"manifest");
    registration.at = in.required<Date>(u"at");
    return registration;
}

SupervisedWorker::Supervision WorkerTrustStore::Worker::Supervision::toSupervised() const
{
    // The values are matched by position. machineID and deviceID have one type, so swapping them
    // would still compile.
    return {machineID, deviceID, containerName, since, pairingToken};
}

void WorkerTrustStore::Worker::Supervision::encode(JsonObjectWriter& out) const
{
    out.write(u"machineID", machineID);
    out.write(u"deviceID", deviceID);
    out.write(u"containerName", containerName);
    out.write(u"since", since);
    out.write(u"pairingToken", pairingToken);
}

WorkerTrustStore::Worker::Supervision WorkerTrustStore::Worker::Supervision::decode(const JsonObjectReader& in)
{
    Supervision supervision;
    supervision.machineID = in.required<QUuid>(u"machineID");
    supervision.deviceID = in.required<QUuid>(u"deviceID");
    supervision.containerName = in.required<QString>(u"containerName");
    supervision.since = in.required<Date>(u"since");
    // The one field here that may be missing; a supervision without a token still decodes.
    supervision.pairingToken = in.optional<QString>(u"pairingToken");
    return supervision;
}

std::optional<QUuid> WorkerTrustStore::Worker::authorityMachine() const
{
    // The recorded authority wins over the supervisor: with authorityMachineID A and a supervision
    // on machine B, the answer is A.
    if (authorityMachineID)
        return authorityMachineID;
    if (supervision)
        return supervision->machineID;
    return std::nullopt;
}

bool WorkerTrustStore::Worker::isAuthority(const QUuid& machine) const
{
    const std::optional<QUuid> authority = authorityMachine();
    // A worker with neither an authority nor a supervision accepts any machine, so the first one
    // to ask is not refused.
    return !authority || *authority == machine;
}

void WorkerTrustStore::Worker::encode(JsonObjectWriter& out) const
{
    out.write(u"workerName", workerName);
    out.write(u"channel", channel);
    out.write(u"pairingToken", pairingToken);
    out.write(u"agreementKey", agreementKey);
    out.write(u"signingKey", signingKey);
    out.write(u"outboundHighWater", outboundHighWater);
    out.write(u"registration", registration);
    out.write(u"supervision", supervision);
    out.write(u"authorityMachineID", authorityMachineID);
    out.write(u"rootSigningKey", rootSigningKey);
    out.write(u"breakGlassKey", breakGlassKey);
    out.write(u"createdAt", createdAt);
}

WorkerTrustStore::Worker WorkerTrustStore::Worker::decode(const JsonObjectReader& in)
{
    Worker worker;
    worker.workerName = in.required<QString>(u"workerName");
    worker.channel = in.required<QString>(u"channel");
    worker.pairingToken = in.required<QString>(u"pairingToken");
    worker.agreementKey = in.required<QByteArray>(u"agreementKey");
    worker.signingKey = in.required<QByteArray>(u"signingKey");
    worker.outboundHighWater = in.required<quint64>(u"outboundHighWater");
    worker.registration = in.optional<Registration>(u"registration");
    worker.supervision = in.optional<Supervision>(u"supervision");
    worker.authorityMachineID = in.optional<QUuid>(u"authorityMachineID");
    worker.rootSigningKey = in.optional<QByteArray>(u"rootSigningKey");
    worker.breakGlassKey = in.optional<QByteArray>(u"breakGlassKey");
    worker.createdAt = in.required<Date>(u"createdAt");
    return worker;
}

WorkerTrustStore::Decoded WorkerTrustStore::decodeStored(const QByteArray& data)
{
    // Stays a null value when parsing throws, and null is no array, so broken JSON takes the same
    // branch as JSON of the wrong shape.
    QJsonValue json;
    try {
        json = parseJson(data);
    } catch (const DecodingError&) {
    }
    Decoded decoded;
    if (!json.isArray()) {
        decoded.unreadable = 1;
        return decoded;
    }
    for (const QJsonValue& element : json.toArray()) {
        // The try stands inside the loop so that a bad record costs only itself: of three elements
        // with a malformed second, two workers come back and unreadable is 1. Records that share a
        // name are both kept here; load merges them.
        try {
            decoded.workers.append(fromJson<Worker>(element));
        } catch (const DecodingError&) {
            ++decoded.unreadable;
        }
    }
    return decoded;
}

QByteArray WorkerTrustStore::encodeStored(const QList<Worker>& workers)
{
    return encodeJson(workers);
}

void WorkerTrustStore::load(const QList<Worker>& workers)
{
    for (const Worker& worker : workers)
        upsert(worker);
}

// The pointer leads into m_workers, and an append or removal can invalidate it, so use it at once
// and do not keep it.
WorkerTrustStore::Worker* WorkerTrustStore::find(const QString& workerName)
{
    const auto found = std::find_if(m_workers.begin(), m_workers.end(),
                                    [&](const Worker& worker) { return worker.workerName == workerName; });
    return found == m_workers.end() ? nullptr : &*found;
}

std::optional<WorkerTrustStore::Worker> WorkerTrustStore::worker(const QString& workerName) const
{
    for (const Worker& worker : m_workers) {
        if (worker.workerName == workerName)
            return worker;
    }
    return std::nullopt;
}

void WorkerTrustStore::upsert(Worker worker)
{
    // A known name keeps its place in the list, but its whole record is replaced,
    // outboundHighWater included. A caller that edits a copy must start from the current record,
    // or the older mark comes back with it.
    if (Worker* stored = find(worker.workerName))
        *stored = std::move(worker);
    else
        m_workers.append(std::move(worker));
}

void WorkerTrustStore::remove(const QString& workerName)
{
    // The outbound high-water mark goes with the record. An unknown name changes nothing.
    m_workers.removeIf([&](const Worker& worker) { return worker.workerName == workerName; });
}

QList<WorkerTrustStore::Worker> WorkerTrustStore::supervisedWorkers() const
{
    QList<Worker> supervised;
    for (const Worker& worker : m_workers) {
        if (worker.supervision)
            supervised.append(worker);
    }
    return supervised;
}

std::optional<QByteArray> WorkerTrustStore::signingKey(const QString& workerName) const
{
    const std::optional<Worker> stored = worker(workerName);
    if (!stored || stored->signingKey.size() != kKeyLength)
        return std::nullopt;
    return stored->signingKey;
}

void WorkerTrustStore::setRegistration(Worker::Registration registration, const QString& workerName)
{
    if (Worker* stored = find(workerName))
        stored->registration = std::move(registration);
}

void WorkerTrustStore::setSupervision(std::optional<Worker::Supervision> supervision, const QString& workerName)
{
    // An empty supervision clears the stored one. If no authorityMachineID is recorded,
    // authorityMachine then has no answer and isAuthority accepts any machine.
    if (Worker* stored = find(workerName))
        stored->supervision = std::move(supervision);
}

void WorkerTrustStore::setAuthorityMachine(std::optional<QUuid> machine, const QString& workerName)
{
    // Clearing this hands authority back to the supervisor's machine, if there is one.
    if (Worker* stored = find(workerName))
        stored->authorityMachineID = machine;
}

quint64 WorkerTrustStore::nextOutboundSequence(const QString& workerName, Date now)
{
    // std::round takes halves away from zero.
    const double rounded = std::round(now.unixSeconds() * 1000.0);
    // Converting a negative double to an unsigned type is undefined, so times before 1970 become
    // 0.
    const quint64 milliseconds = rounded <= 0 ? 0 : static_cast<quint64>(rounded);
    Worker* stored = find(workerName);
    // Nothing is recorded for an unknown worker, so two calls at the same time return the same
    // number.
    if (!stored)
        return milliseconds;
    // With a mark of 5000, a clock at 7000 gives 7000, while a clock at 5000 or set back to 3000
    // gives 5001. The sequence therefore rises even within one millisecond or after the clock is
    // turned back.
    const quint64 next = std::max(milliseconds, stored->outboundHighWater + 1);
    stored->outboundHighWater = next;
    return next;
}

} // namespace quillmar::runtime
