#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

namespace quillmar::runtime {

FleetService::FleetService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_directory(new WorkerDirectory(this))
{
}

} // namespace quillmar::runtime
