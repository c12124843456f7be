#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"

#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

SupervisorService::SupervisorService(Deps deps, QObject* parent) : QObject(parent), m_deps(deps) {}

void SupervisorService::noteSupervisorSeen(DeviceID device)
{
    const Date now = m_deps.basics.clock.now();
    m_supervisorLastSeen.edit([&](LastSeen& lastSeen) { lastSeen.insert(device.rawValue(), now); });
}

} // namespace quillmar::runtime
