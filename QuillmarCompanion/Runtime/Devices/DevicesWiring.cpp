/*
 * Binds the device link's ports to the finished services, then routes inbound messages from the
 * local link and from the pairing centre to one and the same handler.
 */
#include "QuillmarCompanion/Runtime/Devices/DevicesWiring.h"


namespace quillmar::runtime {

void wireDevices(DeviceLinkService& devices, DevicesNeeds needs)
{
    // Kept as a copy because the bind below moves needs.pairing away, while the hooks are
    // installed through it at the end. It must not be null.
    const std::shared_ptr<IPairingCentre> pairing = needs.pairing;
    devices.ports().fleet.bind(needs.fleet);
    devices.ports().status.bind(needs.status);
    devices.ports().pairing.bind(std::move(needs.pairing));
    devices.ports().bulkSender.bind(std::move(needs.bulkSender));
    devices.ports().automation.bind(std::move(needs.automation));
    devices.ports().catalogJobs.bind(std::move(needs.catalogJobs));
    devices.ports().workerMessaging.bind(std::move(needs.workerMessaging));
    devices.ports().usageLedger.bind(std::move(needs.usageLedger));
    devices.ports().automationCentre.bind(std::move(needs.automationCentre));
    // Messages from devices on the local link, and those that come through the relay.
    devices.setInbound(needs.inbound);
    PairingHooks hooks = devices.pairingHooks();
    // This is the handler's last use, so it may be moved; moving it before setInbound has copied
    // it could leave the local link without one.
    hooks.onInbound = std::move(needs.inbound);
    pairing->installHooks(std::move(hooks));
}

} // namespace quillmar::runtime
