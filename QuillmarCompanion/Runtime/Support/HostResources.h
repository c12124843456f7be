#pragma once
// Small facts about this computer and translations for its containers: free disk and
// memory, the bytes a memory setting such as "8g" means, the address at which a Docker or
// colima container reaches a server listening here, and the command a container terminal
// runs so that Claude Code starts without its first-run questions. Each reports failure only
// by giving nothing (or its input back).

#include "adapters/Sandbox/ContainerEngine.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime::HostResources {

// The user-defaults key of the address containers reach this computer at, which the ingest
// gateway and the egress proxy listen on while sandboxes are on. The default is loopback:
// boxes on the box network reach this computer's loopback, and nothing else listens then.
inline constexpr QStringView kSandboxHostAddressKey = u"companion.sandboxHostAddress";
inline constexpr QStringView kDefaultSandboxHostAddress = u"127.0.0.1";
// The name this computer has inside a box.
inline constexpr QStringView kBoxHostName = u"host.docker.internal";
// The name a box reaches a model server on this computer's loopback by, through the egress
// proxy (never in a box's NO_PROXY, so never taken for the box's own loopback).
inline constexpr QStringView kBoxModelHostName = u"models.quillmar.internal";
// The folder a case's work is mounted at inside a container.
inline constexpr QStringView kContainerWorkFolder = u"/app/work";

// The bytes available to an unprivileged user on the volume of the home folder.
[[nodiscard]] std::optional<qint64> availableDiskCapacity();
[[nodiscard]] std::optional<qint64> availableDiskCapacity(const QString& folder);
// The memory the kernel says is available without swapping ("MemAvailable" of
// /proc/meminfo); none when it cannot be read or is below one byte. Main thread.
[[nodiscard]] std::optional<qint64> availableMemory();
// The "MemAvailable" line of a /proc/meminfo text, in bytes; none when missing, malformed,
// below one byte or past the 64-bit range.
[[nodiscard]] std::optional<qint64> memAvailableBytes(const QByteArray& meminfo);

// "8g", "512m", "1024k" or a bare number (any case, white space around it trimmed) in bytes,
// truncated; none for anything else, for a value not above 0 and for one past the 64-bit
// range.
[[nodiscard]] std::optional<qint64> memoryBytes(const std::optional<QString>& setting);

// The stored sandbox host address, trimmed; the default when it is blank.
[[nodiscard]] QString sandboxHostAddress(const UserDefaults& defaults);
// Whether an address is this computer's loopback ("localhost", 127.0.0.0/8, ::1).
[[nodiscard]] bool isLoopbackAddress(const QString& address);
// The host a box names in its URLs of this computer: inside a box a loopback address is the
// box itself, so a loopback sandbox host address is "host.docker.internal" there.
[[nodiscard]] QString sandboxHostForBoxes(const UserDefaults& defaults);

// Docker proper's boxes reach this computer at the bridge's gateway (a rootless engine's at an
// address of this computer's own), never at its loopback.
inline constexpr QStringView kDockerOnLoopback =
    u"Docker boxes reach this computer at the Docker bridge's address, where the gateway isn't listening: set "
    u"\u201Ccompanion.sandboxHostAddress\u201D to the bridge's gateway (docker network inspect bridge; for a rootless "
    u"Docker, an address of this computer's own network), then turn \u201CSandboxed runtimes\u201D off and on.";
// Whether the boxes of `engine`, driven by `program`, are out of reach of a gateway and an
// egress proxy listening on `hostAddress`: Docker proper's (and colima's) boxes reach this
// computer at the bridge's gateway, where a loopback address listens for none of them.
[[nodiscard]] bool dockerBoxesMissLoopback(std::optional<sandbox::ContainerEngine> engine, QStringView program,
                                           const QString& hostAddress);

// For Docker and colima, every "//host.docker.internal:" of `url` pointed at the stored
// sandbox host address unless that is a loopback address (which would name the box itself);
// any other engine (or none) gets `url` unchanged.
[[nodiscard]] QString rewriteSandboxHostURL(const QString& url, std::optional<sandbox::ContainerEngine> engine,
                                            const UserDefaults& defaults);

// The shell command a container terminal runs for `commandLine`: Claude Code behind a script
// that pre-seeds its onboarding answers for the work folder; anything else behind "exec ".
[[nodiscard]] QString containerShellCommand(const QString& commandLine);

} // namespace quillmar::runtime::HostResources
