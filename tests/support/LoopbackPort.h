#pragma once

// A loopback port for a test's own server: bound once by the kernel's choice, then released.

#include <QtGlobal>

namespace quillmar::tests {

// A loopback TCP port nothing listens on now (0 when none could be had).
[[nodiscard]] quint16 freeLoopbackPort();

} // namespace quillmar::tests
