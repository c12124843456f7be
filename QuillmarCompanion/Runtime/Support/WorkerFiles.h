#pragma once
// Small file operations and conversions the start paths and the runtime's handlers share:
// setting aside a worker's old inbox or outbox, the built-in result skill, automation
// attachments as spawn attachments, the page a browser capture names, screenshots saved to
// the private temporary folder, the inline artifacts of a message, and a few selection and
// map-building rules whose tie-breaks matter.
//
// Main thread; file work is synchronous. Only `setAsideNonEmptyFolder` throws.

#include "models/Automation/AutomationEvent.h"
#include "models/Catalog/MCPServer.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/SpawnAttachment.h"
#include "models/Skills/Skill.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <utility>

namespace quillmar::runtime {

class IBuiltInSkills;

enum class WorkerFileErrorCode { unreadableFolder, moveFailed };

class WorkerFileError : public ErrorWithCode<WorkerFileErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

inline constexpr QStringView kResultSkillID = u"quillmar-result";
inline constexpr QStringView kScreenshotFolderName = u"quillmar-screenshots";

// Moves a folder that holds anything (hidden files too) to the sibling "<name>-<UTC time>",
// the time's ":" written "-"; an empty folder stays. Throws `WorkerFileError` when the folder
// cannot be listed or the move fails (a sibling of that name already there).
void setAsideNonEmptyFolder(const QString& folder, const Clock& clock = SystemClock::shared());

// `skills` with the built-in result skill appended, unless it is there already or unknown.
[[nodiscard]] QList<Skill> ensureResultSkill(const QList<Skill>& skills, const IBuiltInSkills& builtIns);

// Each attachment whose spool file is a readable regular file, with its bytes, in order.
[[nodiscard]] QList<SpawnAttachment> spawnAttachments(const QList<EventAttachment>& attachments);

// The "url" string of a "browser.capture.received" event, untrimmed; none when blank.
[[nodiscard]] std::optional<QString> capturedURL(const AutomationEvent& event);

// The folder screenshots are saved in and served from: "quillmar-screenshots" in the private
// temporary folder (not created here). Throws `PathError` when that folder is unsafe.
[[nodiscard]] QString screenshotFolder();

// Saves the image under "quillmar-screenshots" in the private temporary folder as
// "<ID>-<unix seconds>.png" (or ".jpg" when `format` does not mention png), mode 0600; the
// path, or none when the file could not be written.
[[nodiscard]] std::optional<QString> saveScreenshot(const QByteArray& bytes, const QString& format, const QUuid& id,
                                                    const Clock& clock = SystemClock::shared());

// Lower-cased title → the longest body, in characters, of the `<artifact title="…">` blocks.
[[nodiscard]] QMap<QString, qsizetype> inlineArtifactTitles(const QString& text);

// First skill of an id wins.
[[nodiscard]] QMap<QString, Skill> skillsByID(const QList<std::pair<QString, Skill>>& pairs);
// Last name of a session wins.
[[nodiscard]] QHash<WorkSessionID, QString> sessionNamesByID(const QList<std::pair<WorkSessionID, QString>>& pairs);

// The paths whose extension, lower-cased, is in `extensions` (lower-case), in order.
[[nodiscard]] QStringList filesWithExtensions(const QStringList& paths, const QSet<QString>& extensions);
// The servers whose id is not in `presentIDs`, in order.
[[nodiscard]] QList<MCPServer> serversNotYetPresent(const QList<MCPServer>& servers, const QSet<QString>& presentIDs);
// The first "host:container" mount text that ends with ":" + `containerPath`.
[[nodiscard]] std::optional<QString> mountOfContainerPath(const QStringList& mounts, const QString& containerPath);

} // namespace quillmar::runtime
