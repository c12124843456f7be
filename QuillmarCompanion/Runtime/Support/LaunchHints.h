#pragma once
// What the control file "_session.json" sent with a phone's spawn says: the session the worker
// is to join and the launch intent it starts with. Pure; any thread.

#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// The file name of the control file (exact).
inline constexpr QStringView kControlFileName = u"_session.json";

struct ControlFileHints {
    // Present when the file names a session id or a session name.
    std::optional<PendingSessionHint> session;
    // Present when the intent differs from the default one.
    std::optional<LaunchIntent> launch;

    QUILLMAR_RECORD_FIELDS(ControlFileHints, session, launch)
};

// The launch options of the object: "computerUse" (the string "true"), "squadConcurrency" (a
// positive whole number, in plain decimal), "memory" (one of the preferences, trimmed) and
// "knowledge.alsoKnows" (the cleaned list). Members that are not strings give nothing.
[[nodiscard]] StringMap launchSpawnMetadata(const QJsonObject& object);

// The hints of a control file; nothing when it is not a JSON object.
[[nodiscard]] ControlFileHints readControlFile(const QByteArray& data);

// A positive decimal whole number with an optional sign and digits only that fits 64 bits;
// none otherwise.
[[nodiscard]] std::optional<qint64> positiveWholeNumber(QStringView text);

} // namespace quillmar::runtime
