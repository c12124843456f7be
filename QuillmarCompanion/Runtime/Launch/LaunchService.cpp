#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "models/Workers/Worker.h"

namespace quillmar::runtime {

LaunchService::LaunchService(QObject* parent) : QObject(parent) {}

std::optional<LaunchIntent> LaunchService::takeLaunchHint(const QString& name)
{
    const QString key = Worker::nameSlug(name);
    if (!m_launchHints->contains(key))
        return std::nullopt;
    std::optional<LaunchIntent> hint;
    m_launchHints.edit([&](LaunchHintsByName& hints) { hint = hints.take(key); });
    return hint;
}

} // namespace quillmar::runtime
