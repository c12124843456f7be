#pragma once
// One named step a run passed, with when it was reached and an optional note. Automation runs
// and session runs share it. Decoding is strict: "step" and "at" are required.

#include "models/Coding/Coding.h"

#include <QString>

#include <optional>

namespace quillmar {

struct StepCheckpoint {
    QString step;
    Date at;
    std::optional<QString> note;

    void encode(JsonObjectWriter& out) const;
    static StepCheckpoint decode(const JsonObjectReader& in);
    friend bool operator==(const StepCheckpoint&, const StepCheckpoint&) = default;
};

[[nodiscard]] size_t qHash(const StepCheckpoint& checkpoint, size_t seed = 0);

} // namespace quillmar
