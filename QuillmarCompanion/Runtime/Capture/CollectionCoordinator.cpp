/*
 * Settles the library root once, at construction, and tries to create its folder before the
 * ingestor can be read.
 */
#include "QuillmarCompanion/Runtime/Capture/CollectionCoordinator.h"

#include "models/Foundation/Paths.h"

#include <QDir>

namespace quillmar::runtime {

CollectionCoordinator::CollectionCoordinator(Hooks hooks, std::optional<QString> libraryRoot, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)),
      m_ingestor{libraryRoot ? std::move(*libraryRoot) : paths::inApplicationSupport(kLibraryFolder)}
{
    // A root given as an empty string is kept and creates nothing, since only an absent root
    // selects the default.
    if (!m_ingestor.libraryRoot.isEmpty())
        (void)QDir().mkpath(m_ingestor.libraryRoot);
}

CollectionCoordinator::~CollectionCoordinator() = default;

} // namespace quillmar::runtime

#include "moc_CollectionCoordinator.cpp"
