#pragma once
// The pairing blob of the last supervisor started on this computer, and when it was made: the
// link the phone pastes to pair with that supervisor. The blob holds a live pairing token: it
// is shown to the user and copied on request only, never logged or stored by a reader.
//
// Its owner is the runtime's supervisor host centre. Main thread only.

#include "models/Foundation/Date.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class ISupervisorPairingBlob {
public:
    virtual ~ISupervisorPairingBlob() = default;
    [[nodiscard]] virtual std::optional<QString> blob() const = 0;
    [[nodiscard]] virtual std::optional<Date> startedAt() const = 0;
    // Called on the main thread after either value changed; one observer, replaced by the next.
    virtual void observe(std::function<void()> changed) = 0;
};

} // namespace quillmar::runtime
