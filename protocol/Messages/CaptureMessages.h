#pragma once
// The records of captured media and live field sessions on the phone link: a media file's
// begin, a session's start, its frames, guidance cards for the wearer and the addresses the
// live video is published to.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "protocol/Messages/MessageKeys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillmar {

struct CaptureMediaBegin {
    QUuid transferID;
    QString filename;
    // Declared by the sender, not checked.
    qint64 totalBytes = 0;
    std::optional<QString> contentType;
    QString provider;

    void encode(JsonObjectWriter& out) const;
    static CaptureMediaBegin decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(transferID, hashing::CanonicalText{filename}, totalBytes, hashing::CanonicalText{contentType},
                          hashing::CanonicalText{provider});
    }
    QUILLMAR_RECORD_EQUALITY(CaptureMediaBegin)
};

struct CaptureSessionStart {
    QUuid sessionID;
    std::optional<QString> solutionID;
    QString provider;
    std::optional<QString> device;
    // "stream" and "hud" are acted on; others are carried.
    QStringList capabilities;
    std::optional<WorkSessionID> workSessionID;
    std::optional<QString> jobID;
    std::optional<RuntimePreference> runtimePreference;

    void encode(JsonObjectWriter& out) const;
    static CaptureSessionStart decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(sessionID, hashing::CanonicalText{solutionID}, hashing::CanonicalText{provider},
                          hashing::CanonicalText{device}, hashing::CanonicalTextList{capabilities}, workSessionID,
                          hashing::CanonicalText{jobID}, runtimePreference);
    }
    QUILLMAR_RECORD_EQUALITY(CaptureSessionStart)
};

struct CaptureFrame {
    QUuid sessionID;
    quint64 seq = 0;
    // A JPEG image.
    QByteArray data;
    Date capturedAt;

    void encode(JsonObjectWriter& out) const;
    static CaptureFrame decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(CaptureFrame, sessionID, seq, data, capturedAt)
};

struct CaptureGuidance {
    // Raw strings equal the case names and compare exactly.
    QUILLMAR_NESTED_ENUM(Action, none, capturePhoto, startRecording, stopRecording, endSession)

    QUuid sessionID;
    QString title;
    std::optional<QString> detail;
    std::optional<QString> iconName;
    bool speak = false;
    Action action = Action::none;

    void encode(JsonObjectWriter& out) const;
    static CaptureGuidance decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(sessionID, hashing::CanonicalText{title}, hashing::CanonicalText{detail},
                          hashing::CanonicalText{iconName}, speak, action);
    }
    QUILLMAR_RECORD_EQUALITY(CaptureGuidance)
};

// Where a session's live video is published: WHIP first, RTMP as the fallback. Each address is
// kept as the exact text read (checked to be an absolute URL) and compared by that text.
struct CaptureIngest {
    QUuid sessionID;
    QString whip;
    QString rtmp;

    void encode(JsonObjectWriter& out) const;
    // Fails as corrupt data for an address that is not an absolute URL.
    static CaptureIngest decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(CaptureIngest, sessionID, whip, rtmp)
};

} // namespace quillmar
