#pragma once
// What a dispatched job reports when its worker finishes. Decoded tolerantly: only "success"
// is required; "summary" defaults to empty text and "producedNothing" to false.

#include "models/Coding/Hashing.h"
#include "models/Automation/JSONValue.h"

#include <QString>

#include <optional>

namespace quillmar {

struct JobResult {
    bool success = false;
    QString summary;
    std::optional<JSONValue> output;
    std::optional<double> costUSD;
    // The job ran but had nothing to report.
    bool producedNothing = false;

    void encode(JsonObjectWriter& out) const;
    static JobResult decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(JobResult, success, summary, output, costUSD, producedNothing)
};

} // namespace quillmar
