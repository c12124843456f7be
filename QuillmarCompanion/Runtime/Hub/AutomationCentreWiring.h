#pragma once
// What the automation centre reaches of the rest of the hub: the broadcast to the paired
// devices and the gates' presenter over the approvals, the fleet and the link, the status
// line, the vault's source credentials, the Tossbin folder, the solution notes, the sessions'
// workflow projector; the runs on registered hosts, which the remote service's registrations
// answer; and the job starter of its runs, behind the skill-pack centre's health gate, with
// the probe of this computer's facts.

#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <QString>

#include <memory>

namespace quillmar::runtime {

class ApprovalService;
class AutomationCenter;
class AutomationService;
class CompanionRuntime;
class DeviceLinkService;
class FleetService;
class IAutomationNotes;
class IPairingCentre;
class ITossbinCentre;
class LaunchService;
class NativeStarts;
class RemoteCloudService;
class RuntimeStores;
class SessionService;
class SkillPackCenter;
class StartupService;
class StatusService;

struct AutomationCentreNeeds {
    const ServiceBasics& basics;
    CompanionRuntime& runtime;
    std::shared_ptr<AutomationCenter> centre;
    AutomationService& automation;
    DeviceLinkService& devices;
    ApprovalService& approvals;
    FleetService& fleet;
    RuntimeStores& stores;
    StatusService& status;
    LaunchService& launch;
    NativeStarts& nativeStarts;
    RemoteCloudService& remoteCloud;
    StartupService& startup;
    // Its workflow projector mirrors the machine runs as tasks.
    SessionService& sessions;
    std::shared_ptr<IPairingCentre> pairing;
    std::shared_ptr<ITossbinCentre> tossbin;
    // The runs' runtime-pack health gate; it reserves the shipped skills' ids from imports.
    std::shared_ptr<SkillPackCenter> skillPacks;
    // The writer of the notes runs leave for their solutions.
    std::shared_ptr<IAutomationNotes> notes;
    QString applicationSupport;
};

void wireAutomationCentre(AutomationCentreNeeds needs);

} // namespace quillmar::runtime
