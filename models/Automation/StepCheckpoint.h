#pragma once
// One named step a run passed, with when it was reached and an optional note. Automation runs
// and session runs share it. Decoding is strict: "step" and "at" are required.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar {

struct StepCheckpoint {
    QString step;
    Date at;
    std::optional<QString> note;

    void encode(JsonObjectWriter& out) const;
    static StepCheckpoint decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(StepCheckpoint, step, at, note)
};

} // namespace quillmar
