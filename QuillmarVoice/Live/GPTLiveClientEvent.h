/*
 * Models one outgoing message as a variant with an alternative for each kind. The static factories
 * create it, and type(), json() and encoded() read it without changing it. The alternatives are
 * plain data; the rules for writing them out live in the functions.
 */
#pragma once
// What the client sends over the live voice WebSocket, and its JSON form: compact, with keys
// sorted at every level, an "event_id" only when one is given.

#include "QuillmarVoice/Live/GPTLiveStartupItem.h"

#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::voice {

struct GPTLiveClientEvent {
    struct SessionStart {
        QString voice;
        QString instructions;
        // Expected oldest first, because json() keeps the tail of the list when it is too long.
        QList<GPTLiveStartupItem> history;
        int sampleRate = 0;
        QUILLMAR_RECORD_FIELDS(SessionStart, voice, instructions, history, sampleRate)
    };
    struct InputAudio {
        // Raw bytes. json() applies the Base64 itself, so audio encoded beforehand would be
        // encoded twice.
        QByteArray audio;
        QUILLMAR_RECORD_FIELDS(InputAudio, audio)
    };
    struct Commentary {
        QString text;
        // An absent id is sent as null rather than omitted; the same holds for Thinking and
        // Instructions.
        std::optional<QString> delegationID;
        QUILLMAR_RECORD_FIELDS(Commentary, text, delegationID)
    };
    struct Thinking {
        QString text;
        std::optional<QString> delegationID;
        QUILLMAR_RECORD_FIELDS(Thinking, text, delegationID)
    };
    struct Instructions {
        QString text;
        std::optional<QString> delegationID;
        QUILLMAR_RECORD_FIELDS(Instructions, text, delegationID)
    };
    struct InputAudioMute {
        QUILLMAR_RECORD_FIELDS(InputAudioMute)
    };
    struct InputAudioUnmute {
        QUILLMAR_RECORD_FIELDS(InputAudioUnmute)
    };
    struct Close {
        QUILLMAR_RECORD_FIELDS(Close)
    };

    // The order is part of the contract: type() looks its name up by index, so adding or moving an
    // alternative means changing that table too. A default-constructed variant holds an empty
    // SessionStart, the first alternative.
    std::variant<SessionStart, InputAudio, Commentary, Thinking, Instructions, InputAudioMute, InputAudioUnmute, Close> event;

    [[nodiscard]] static GPTLiveClientEvent sessionStart(QString voice, QString instructions,
                                                         QList<GPTLiveStartupItem> history, int sampleRate);
    [[nodiscard]] static GPTLiveClientEvent inputAudio(QByteArray audio);
    [[nodiscard]] static GPTLiveClientEvent commentary(QString text, std::optional<QString> delegationID = std::nullopt);
    [[nodiscard]] static GPTLiveClientEvent thinking(QString text, std::optional<QString> delegationID = std::nullopt);
    [[nodiscard]] static GPTLiveClientEvent instructions(QString text, std::optional<QString> delegationID = std::nullopt);
    [[nodiscard]] static GPTLiveClientEvent inputAudioMute();
    [[nodiscard]] static GPTLiveClientEvent inputAudioUnmute();
    [[nodiscard]] static GPTLiveClientEvent close();

    // The event's "type" string.
    [[nodiscard]] QString type() const;
    // Any id that is present is written, even an empty one; pass nullopt to leave "event_id" out.
    [[nodiscard]] QJsonObject json(const std::optional<QString>& eventID = std::nullopt) const;
    // The UTF-8 of the compact JSON with sorted keys.
    [[nodiscard]] QByteArray encoded(const std::optional<QString>& eventID = std::nullopt) const;

    QUILLMAR_RECORD_FIELDS(GPTLiveClientEvent, event)
};

} // namespace quillmar::voice
