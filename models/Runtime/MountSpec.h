#pragma once
// One bind mount of a host folder into a worker's container.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar {

struct MountSpec {
    // A worker's own folders lie under this root inside its container.
    static constexpr char16_t containerRoot[] = u"/app";

    QString hostPath;
    QString containerPath;
    bool readOnly = false;

    // Both paths absolute and more than the root, the container path not the container root
    // itself, and neither path holding ":" or "," or a ".." segment: the volume argument is
    // split on ":" and mount options on ",", so such a name would change what is mounted.
    [[nodiscard]] bool isValid() const;
    // "host:container", unquoted; the read-only flag is not part of it. Only meaningful for
    // a mount that `isValid`.
    [[nodiscard]] QString volumeArgument() const;

    void encode(JsonObjectWriter& out) const;
    // Strict: every key is required.
    static MountSpec decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MountSpec, hostPath, containerPath, readOnly)
};

} // namespace quillmar
