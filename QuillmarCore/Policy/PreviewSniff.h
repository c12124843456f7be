#pragma once
// Reads, from plain text a worker or the container engine printed, the local port a worker's
// development server listens on and its container's address on the local network, so that
// the phone can preview the web app. Pure; any thread may call it.

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::policy::PreviewSniff {

// The three expressions a port is looked for with, in the order they are tried; capture
// group 1 is the port.
[[nodiscard]] const QStringList& devServerPortPatterns();

// The last port between 1024 and 65535 that a pattern finds, patterns in order and each
// through the whole text: a later pattern's mention overrides an earlier one's.
[[nodiscard]] std::optional<int> port(const QString& text);

// The first dotted IPv4 address in the text that begins with `prefix` and ends neither in
// ".1" (the gateway) nor in ".255" (broadcast). Octets are not range-checked.
[[nodiscard]] std::optional<QString> lanAddress(const QString& text, const QString& prefix);

} // namespace quillmar::policy::PreviewSniff
