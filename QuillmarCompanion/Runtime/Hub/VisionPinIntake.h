#pragma once
// The vision-model route a paired phone pins: stored in the user defaults ("companion.visionPin",
// removed for none), made the runtime's pin, then sent to every paired device so all of them
// show the same pin. The pin is the one the inbound decoder checked; it is kept and sent as
// decoded, and a log line names it only through `loggable`.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "models/Catalog/ModelRoute.h"

#include <functional>
#include <optional>

namespace quillmar {
class UserDefaults;
struct Payload;
} // namespace quillmar

namespace quillmar::runtime {

class VisionPinIntake final : public IVisionPinIntake {
public:
    struct Deps {
        UserDefaults& defaults;
        // The runtime's observable pin.
        std::function<void(std::optional<RoutePick>)> setPin;
        // Sends the payload to every paired device.
        std::function<QCoro::Task<void>(Payload)> broadcast;
    };

    explicit VisionPinIntake(Deps deps);

    QCoro::Task<void> applyVisionPinFromPhone(std::optional<RoutePick> pin) override;

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
