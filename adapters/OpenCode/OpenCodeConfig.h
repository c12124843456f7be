#pragma once
// The OpenCode server reads its project rules from "opencode.json" in the folder it runs in.
// Before a worker starts there, the rules are tightened so that OpenCode asks before every
// action: every "allow" in the top-level "permission" becomes "ask" and a missing "*" rule is
// added as "ask"; the "permission" of every entry of "agent" and of "mode" is tightened the
// same way (no "*" is added there), because an agent's own rule wins over the top level.
// Every other member is kept; the file is written pretty, keys sorted.
//
// Where this is stricter than a plain rewrite:
// - a file that is a link, not a regular file, unreadable, over 1 MiB or not one plain JSON
//   object (comments, an array, invalid UTF-8) is refused and left untouched: the worker must
//   not start under rules that were not tightened;
// - the new bytes go to a temporary file created exclusively beside the old one, without
//   following links, with the old file's mode (0644 for a new file), renamed over it;
// - before the folder is touched, the path, the prior bytes (or their absence), the mode and
//   the bytes written are recorded in a 0600 file under Application Support. The restore puts
//   the prior bytes back (or deletes a file it created) while the file still holds what was
//   written, judged on its parsed content without a top-level "$schema" (OpenCode inserts one
//   at start); a file changed otherwise is left, with a warning. Records an earlier run left
//   are restored once per process and records folder, before the first rewrite;
// - two holders of one folder share one record; the restore happens at the last release.
//
// Thread safety: every function may be called from any thread; one process-wide lock orders
// the rewrites, restores and the holders' counts.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace quillmar::opencode {

enum class OpenCodeConfigErrorCode { linkRefused, notAnObject, tooLarge, cannotWrite, cannotRecord };

class OpenCodeConfigError : public ErrorWithCode<OpenCodeConfigErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

struct OpenCodeConfig {
    static inline const QString kFileName = QStringLiteral("opencode.json");
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    OpenCodeConfig() = delete;

    // "allow" (exactly) becomes "ask"; objects are tightened member by member at any depth;
    // every other value stays.
    [[nodiscard]] static QJsonValue tightenPermission(const QJsonValue& value);
    // The whole file's object with its rules tightened as above.
    [[nodiscard]] static QJsonObject tightenedConfig(const QJsonObject& config);

    // "<name> @ <base address>" or "<name>" for an OpenAI-compatible provider entry; none for
    // another kind. The address loses any user, password, query and fragment; a value that
    // is no address is left out.
    [[nodiscard]] static std::optional<QString> describeBackend(const QString& name, const QJsonObject& entry);
    // The model backend the folder's file names; none when there is none or the file is
    // refused. Never fails.
    [[nodiscard]] static std::optional<QString> detectBackend(const QString& folder);

    // "QuillmarCompanion/OpenCodeConfigs" in Application Support.
    [[nodiscard]] static QString defaultRecordsFolder();

    // Tightens the folder's "opencode.json" (creating it when absent) and holds it for the
    // caller until `restorePermissionConfig`. Throws `OpenCodeConfigError`; nothing changes
    // then.
    static void writePermissionConfig(const QString& folder, const QString& recordsFolder = defaultRecordsFolder());
    // Releases the caller's hold; the last one puts the file back as it was.
    static void restorePermissionConfig(const QString& folder, const QString& recordsFolder = defaultRecordsFolder());
    // Restores every rewrite recorded in `recordsFolder` that nobody in this process holds;
    // unreadable records are logged and kept. The number restored.
    static int restoreRecorded(const QString& recordsFolder);
};

} // namespace quillmar::opencode
