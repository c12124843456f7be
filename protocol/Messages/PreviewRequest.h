#pragma once
// One HTTP request from the phone for a worker's development server.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace quillmar {

struct PreviewRequest {
    // Fresh per request; every answer repeats it.
    QUuid requestID;
    WorkerID workerID;
    QString method;
    // Path and query on the server.
    QString path;
    // Header fields; compared as a set of entries, whatever their order.
    StringMap headers;
    QByteArray body;

    void encode(JsonObjectWriter& out) const;
    static PreviewRequest decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(requestID, workerID, hashing::CanonicalText{method}, hashing::CanonicalText{path},
                          headers, body);
    }
    QUILLMAR_RECORD_EQUALITY(PreviewRequest)
};

} // namespace quillmar
