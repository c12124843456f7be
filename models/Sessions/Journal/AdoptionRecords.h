#pragma once
// The bodies of "adopted" and "released" journal entries: which worker a machine took over
// or let go of, and why. Writers code them with the wire coder (keys sorted, "/" not
// escaped); every key is required when read. A body that does not decode leaves its entry
// valid: the journal treats bodies as opaque bytes.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QUuid>

namespace quillmar {

struct AdoptionRecord {
    // The runtime named for a worker that has no registration.
    static constexpr char16_t kExternalRuntime[] = u"external";

    WorkerID workerID;
    QString workerName;
    // The runtime manifest's name from the worker's registration, or "external".
    QString runtime;

    void encode(JsonObjectWriter& out) const;
    static AdoptionRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(AdoptionRecord, workerID, workerName, runtime)
};

struct ReleaseRecord {
    WorkerID workerID;
    QString reason;

    // The release written when the session's authority moves to `machine`: "authority
    // granted to " and the machine's upper-case identifier text.
    [[nodiscard]] static ReleaseRecord authorityGranted(const WorkerID& worker, const QUuid& machine);

    void encode(JsonObjectWriter& out) const;
    static ReleaseRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ReleaseRecord, workerID, reason)
};

} // namespace quillmar
