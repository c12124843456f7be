#pragma once
// One machine that holds workers, with its state: this Mac in the registry snapshot, or a
// headless supervisor's machine in the snapshot it builds of itself.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct Machine {
    QUILLMAR_NESTED_ENUM(State, running, offline)

    QUuid id;
    QString name;
    State state = State::running;
    // Absent when the machine has not been heard from.
    std::optional<Date> lastSeenAt;

    void encode(JsonObjectWriter& out) const;
    static Machine decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Machine, id, name, state, lastSeenAt)
};

} // namespace quillmar
