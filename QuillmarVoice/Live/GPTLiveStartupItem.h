#pragma once
// One earlier conversation item that seeds a live voice session: who said it and what.

#include "models/Coding/Hashing.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::voice {

struct GPTLiveStartupItem {
    enum class Role { developer, user, assistant };

    Role role = Role::user;
    QString text;

    // The message item of the session start: {"type": "message", "role", "content": [one part]}.
    [[nodiscard]] QJsonObject json() const;

    QUILLMAR_RECORD_FIELDS(GPTLiveStartupItem, role, text)
};

[[nodiscard]] QString rawValue(GPTLiveStartupItem::Role role);
// The role of a raw string; none for one that names no role.
[[nodiscard]] std::optional<GPTLiveStartupItem::Role> startupRole(const QString& raw);

} // namespace quillmar::voice
