#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"

#include <algorithm>

namespace quillmar::runtime {

DeviceLinkService::DeviceLinkService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

void DeviceLinkService::raiseConnectedDeviceCount()
{
    m_connectedDeviceCount.set(m_connectedDeviceCount.get() + 1);
}

void DeviceLinkService::lowerConnectedDeviceCount()
{
    m_connectedDeviceCount.set(std::max(0, m_connectedDeviceCount.get() - 1));
}

void DeviceLinkService::countUnsupportedPayloadDrop()
{
    m_unsupportedPayloadDrops.set(m_unsupportedPayloadDrops.get() + 1);
}

} // namespace quillmar::runtime
