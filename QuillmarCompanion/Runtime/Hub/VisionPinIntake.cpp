/*
 * Saves, logs and sets the pin before the broadcast, because that last step moves the pin into its
 * payload and leaves nothing to read afterwards.
 */
#include "QuillmarCompanion/Runtime/Hub/VisionPinIntake.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Catalog/VisionModelPin.h"
#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

VisionPinIntake::VisionPinIntake(Deps deps) : m_deps(std::move(deps)) {}

QCoro::Task<void> VisionPinIntake::applyVisionPinFromPhone(std::optional<RoutePick> pin)
{
    VisionModelPin::save(pin, m_deps.defaults);
    qCInfo(lcRuntime).noquote() << u"vision: pin set from a device: "
                                       + (pin ? loggable(pin->provider + u'/' + pin->model) : QStringLiteral("none"));
    if (m_deps.setPin)
        m_deps.setPin(pin);
    // Without a broadcaster the pin has still been saved and set; only the devices are not told.
    if (!m_deps.broadcast)
        co_return;
    // Named: a temporary in the awaited call would be destroyed twice.
    Payload payload = Payload::VisionPinCase{._0 = std::move(pin)};
    co_await m_deps.broadcast(std::move(payload));
}

} // namespace quillmar::runtime
