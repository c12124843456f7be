#pragma once
// The SSH private keys the runtime writes to disk for ssh and scp: one per remote spawn (for
// as long as the spawn needs it) and one per cloud box. Keys live in owner-only folders
// (0700) of the product's private temporary folder, in owner-only files (0600) created
// exclusively, never through a link. The start-up sweeps spawn keys an earlier run left.
// Main thread; the file work is synchronous.

// The cloud firewall setting (`kRepairCloudFirewallKey`, `repairCloudFirewallEnabled`).
#include "QuillmarCompanion/Runtime/Ports/CloudFirewallSetting.h"

#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"

#include <QString>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

enum class SpawnKeyErrorCode { keyGenerationFailed, fileSystem, refusedName };

class SpawnKeyError : public ErrorWithCode<SpawnKeyErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

namespace SpawnKeys {

inline constexpr QStringView kRemoteKeysFolder = u"quillmar-remote-keys";
inline constexpr QStringView kCloudKeysFolder = u"quillmar-cloud-keys";

// "<private temporary folder>/quillmar-remote-keys"; throws `PathError` when the private
// temporary folder cannot be had. Nothing else is created.
[[nodiscard]] QString remoteKeysFolder();
// The spawn's key file: the name with every "/" as "_", then ".key".
[[nodiscard]] QString spawnKeyPath(const QString& spawnName);

// Writes the key (a line break appended when it has none) to the spawn's key file, replacing
// an earlier one; the path, or none when it could not be written.
[[nodiscard]] std::optional<QString> stageSpawnKey(const QString& keyText, const QString& spawnName);
// Deletes the spawn's key file; throws `SpawnKeyError` with the file system's reason, also
// when there is none.
void removeStagedSpawnKey(const QString& spawnName);
// Deletes every regular ".key" file of the spawn-key folder last changed before `cutoff`
// (links and other entries stay) and logs the count when it is not 0; answers the count.
int sweepStagedSpawnKeys(Date cutoff);

// The box's key file in "quillmar-cloud-keys" under the box name with every "/" as "_" and
// ".key" appended; none for a name that is empty, "." or ".." or begins with ".".
[[nodiscard]] std::optional<QString> cloudKeyPath(const QString& boxName);
// Writes the key to `path` through an exclusive temporary file beside it, renamed over the
// path once complete, so a failed write never leaves an empty or partial key. Throws
// `SpawnKeyError`.
void stageCloudKeyFile(const QString& keyText, const QString& path);

} // namespace SpawnKeys
} // namespace quillmar::runtime
