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

    friend bool operator==(const Machine&, const Machine&) = default;
    friend size_t qHash(const Machine& m, size_t seed = 0)
    {
        return hashing::recordHash(seed, m.id, m.name, m.state, m.lastSeenAt);
    }
};

} // namespace quillmar
