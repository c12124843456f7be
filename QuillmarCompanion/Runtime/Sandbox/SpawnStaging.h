#pragma once
// The pure rules of a box's staging: the folders it hangs from, the shared-knowledge README
// (the shared rules, under the names the sandbox uses) and the workflow id stamped into a
// session's workflow copy. The operations that use them are the sandbox service's
// (SandboxService.h).

#include "QuillmarCore/Knowledge/SharedKnowledgeReadme.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime::SpawnStaging {

inline constexpr QStringView kWorkflowFileName = u"workflow.json";
inline constexpr QStringView kKnowledgeFolder = u"knowledge";
inline constexpr QStringView kSharedFolder = u"shared";
inline constexpr QStringView kReadmeFileName = u"README.md";
// The most characters of a solution's display name the README shows.
inline constexpr qsizetype kMaxReadmeNameLength = knowledge::SharedKnowledgeReadme::maxNameLength;

// `base` + "Quillmar/Cache".
[[nodiscard]] QString workerCacheRoot(const QString& base);
// "workflow-" + the session's upper-case UUID (the folder of its workflow file), and the same
// + "__brief" (the folder of its brief).
[[nodiscard]] QString workflowFolderName(const WorkSessionID& sessionID);
[[nodiscard]] QString workflowBriefFolderName(const WorkSessionID& sessionID);

// The solution ids of the spawn's and then the session's "knowledge.alsoKnows", each cleaned
// on its own, then cleaned again together without `own`; at most five.
[[nodiscard]] QStringList sharedSolutions(const std::optional<StringMap>& spawnMetadata,
                                          const std::optional<StringMap>& sessionMetadata,
                                          const std::optional<QString>& own);

// The README of "knowledge/shared" and its display names, by the shared rules
// (QuillmarCore/Knowledge/SharedKnowledgeReadme.h).
[[nodiscard]] inline QString readmeDisplayName(const QString& name)
{
    return knowledge::SharedKnowledgeReadme::displayName(name);
}
using SharedBase = knowledge::SharedKnowledgeReadme::Base;
[[nodiscard]] inline QString sharedKnowledgeReadme(const QList<SharedBase>& bases)
{
    return knowledge::SharedKnowledgeReadme::text(bases);
}

// "wf-" + the first 12 hexadecimal digits of the session's UUID, lower case.
[[nodiscard]] QString workflowID(const WorkSessionID& sessionID);
// The JSON object of `bytes` with its top-level "id" set to `workflowID`; none when the
// bytes are no JSON object.
[[nodiscard]] std::optional<QByteArray> stampWorkflowID(const QByteArray& bytes, const WorkSessionID& sessionID);

} // namespace quillmar::runtime::SpawnStaging
