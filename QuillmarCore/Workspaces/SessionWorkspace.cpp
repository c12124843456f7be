#include "QuillmarCore/Workspaces/SessionWorkspace.h"

namespace quillmar::workspaces {

SessionWorkspace SessionWorkspace::make(const WorkSessionID& sessionID, const QString& base)
{
    const QString folder = base.endsWith(u'/') ? base : base + u'/';
    return {.sessionID = sessionID,
            .root = folder + u"Quillmar/Workspaces/" + sessionID.description()};
}

} // namespace quillmar::workspaces
