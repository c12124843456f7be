#pragma once
// Text rules shared by the worker launch paths: files staged into a container's inbox,
// environment files handed to containers, cache-mount checks and the hexadecimal text of a
// digest. Pure functions; the refusals are logged on the runtime's channel, never with a
// variable's value.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime::launchtext {

inline constexpr QStringView kContainerInbox = u"/app/inbox/";

// The container-side cache paths that have a fixed mount check, each with its leading colon.
enum class CacheMount { playwright, uv, uvPython, huggingFace, cargoRegistry, goModules };
[[nodiscard]] QStringView cacheMountSuffix(CacheMount mount);

// "/app/inbox/<name>" for each name, in order. A name that is empty, "." or "..", or that
// holds "/" or NUL, would not name a file directly in the inbox: it is left out and logged.
[[nodiscard]] QStringList containerInboxPaths(const QStringList& names);

// "<name>=<value>" for each entry, in the map's own order. Each line becomes one variable of
// a container environment file, so an entry that would not stay one variable is left out
// and its name logged: an empty name, a name holding "=", or a name or value holding a
// carriage return, a line feed or NUL.
template <typename Map>
[[nodiscard]] QStringList environmentLines(const Map& variables);

// Whether some mount text ("<host>:<container>[:options]") ends exactly in ":" and
// the container path (a plain, case-sensitive suffix of the whole text).
[[nodiscard]] bool mountsTarget(const QStringList& mounts, CacheMount mount);
[[nodiscard]] bool mountsTarget(const QStringList& mounts, const QString& containerPath);
// The function is asked for the path at each comparison.
[[nodiscard]] bool mountsTarget(const QStringList& mounts, const std::function<QString()>& containerPath);

// Each byte of the digest as two lower-case hexadecimal digits, in byte order.
[[nodiscard]] QStringList digestHex(const QByteArray& digest);

// The line of one entry, or none (logged) when the entry is refused.
[[nodiscard]] std::optional<QString> environmentLine(const QString& name, const QString& value);

template <typename Map>
QStringList environmentLines(const Map& variables)
{
    QStringList lines;
    for (auto entry = variables.cbegin(); entry != variables.cend(); ++entry) {
        if (auto line = environmentLine(entry.key(), entry.value()))
            lines.append(*line);
    }
    return lines;
}

} // namespace quillmar::runtime::launchtext
