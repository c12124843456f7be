#pragma once

// Loopback ports for a test's own servers. They are taken below the kernel's ephemeral range:
// a port the kernel handed out and took back can go at once to any other test's listener or
// outgoing connection, while one below the range is only ever taken by a program asking for it
// by number.

#include <QtGlobal>

#include <vector>

namespace quillmar::tests {

// A loopback TCP port nothing is bound to now (0 when none could be had).
[[nodiscard]] quint16 freeLoopbackPort();

// As many such ports, all different.
[[nodiscard]] std::vector<quint16> freeLoopbackPorts(int count);

} // namespace quillmar::tests
