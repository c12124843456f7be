#pragma once
// What the live voice service sends, read tolerantly: a message that is no JSON object with a
// string "type" gives no event, and inside a recognised event every missing or mistyped
// member takes its default, so parsing never rejects a known type.

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::voice {

struct GPTLiveServerEvent {
    struct Started {
        QString sessionID;
        // As the server sends it; no unit is applied.
        std::optional<qint64> expiresAt;
        QUILLMAR_RECORD_FIELDS(Started, sessionID, expiresAt)
    };
    struct OutputAudio {
        QByteArray audio;
        QUILLMAR_RECORD_FIELDS(OutputAudio, audio)
    };
    struct InputTranscript {
        QString delta;
        qint64 startMs = 0;
        qint64 endMs = 0;
        QUILLMAR_RECORD_FIELDS(InputTranscript, delta, startMs, endMs)
    };
    struct OutputTranscript {
        QString delta;
        qint64 startMs = 0;
        qint64 endMs = 0;
        QUILLMAR_RECORD_FIELDS(OutputTranscript, delta, startMs, endMs)
    };
    struct DelegationCreated {
        QString id;
        QString target;
        qint64 offsetMs = 0;
        QUILLMAR_RECORD_FIELDS(DelegationCreated, id, target, offsetMs)
    };
    struct UsageUpdated {
        double seconds = 0;
        QUILLMAR_RECORD_FIELDS(UsageUpdated, seconds)
    };
    struct Closed {
        QString reason;
        std::optional<double> seconds;
        QUILLMAR_RECORD_FIELDS(Closed, reason, seconds)
    };
    struct Error {
        QString code;
        QString message;
        QString type;
        QUILLMAR_RECORD_FIELDS(Error, code, message, type)
    };
    struct Info {
        QString code;
        QString message;
        QUILLMAR_RECORD_FIELDS(Info, code, message)
    };
    struct Acknowledged {
        QString type;
        QUILLMAR_RECORD_FIELDS(Acknowledged, type)
    };
    struct Unknown {
        QString type;
        QUILLMAR_RECORD_FIELDS(Unknown, type)
    };

    std::variant<Started, OutputAudio, InputTranscript, OutputTranscript, DelegationCreated, UsageUpdated, Closed, Error,
                 Info, Acknowledged, Unknown>
        event;

    // None for bytes that are not a JSON object with a string "type".
    [[nodiscard]] static std::optional<GPTLiveServerEvent> fromData(QByteArrayView data);
    [[nodiscard]] static std::optional<GPTLiveServerEvent> fromText(const QString& text);
    // Always an event: `unknown` for a type it does not know.
    [[nodiscard]] static GPTLiveServerEvent fromType(const QString& type, const QJsonObject& json);

    // An error whose code or type says the session cannot go on.
    [[nodiscard]] bool isFatalError() const;

    QUILLMAR_RECORD_FIELDS(GPTLiveServerEvent, event)
};

} // namespace quillmar::voice
