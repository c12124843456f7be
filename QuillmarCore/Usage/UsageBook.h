#pragma once
// Every usage run the ledger keeps, open and closed, by run id, and the one text form of the
// ledger file: an object whose "runs" map the run ids to their records, compact, keys sorted
// at every depth, times as ISO 8601 whole seconds in UTC. Value record; any thread.

#include "models/Usage/UsageRunRecord.h"

#include <QByteArray>

namespace quillmar {

struct UsageBook {
    UsageRunMap runs;

    // "runs" is optional on reading: an empty object is an empty book.
    void encode(JsonObjectWriter& out) const;
    static UsageBook decode(const JsonObjectReader& in);

    // The file's bytes; throws EncodingError for a time or figure with no JSON form.
    [[nodiscard]] QByteArray fileBytes() const;
    // Throws DecodingError for anything but such a file (a time with a fraction included).
    [[nodiscard]] static UsageBook fromFileBytes(QByteArrayView bytes);

    QUILLMAR_RECORD_FIELDS(UsageBook, runs)
};

} // namespace quillmar
