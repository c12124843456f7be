#pragma once
// What a live voice session reports to its consumer, in the order it happened: the wire
// stays hidden behind these.

#include "QuillmarVoice/Live/GPTLiveServerEvent.h"
#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::voice {

struct LiveEvent {
    struct Started {
        QString sessionID;
        QUILLMAR_RECORD_FIELDS(Started, sessionID)
    };
    // Speech to play; never empty. These three are passed on as the service sent them.
    using OutputAudio = GPTLiveServerEvent::OutputAudio;
    // The user's speech.
    using InputTranscript = GPTLiveServerEvent::InputTranscript;
    // The model's speech.
    using OutputTranscript = GPTLiveServerEvent::OutputTranscript;
    // The model hands a request to the client's backend.
    struct Delegation {
        QString id;
        QUILLMAR_RECORD_FIELDS(Delegation, id)
    };
    struct Usage {
        double seconds = 0;
        QUILLMAR_RECORD_FIELDS(Usage, seconds)
    };
    // The reason as the server sent it.
    struct Closed {
        QString reason;
        std::optional<double> seconds;
        QUILLMAR_RECORD_FIELDS(Closed, reason, seconds)
    };
    struct Error {
        QString code;
        QString message;
        bool fatal = false;
        QUILLMAR_RECORD_FIELDS(Error, code, message, fatal)
    };
    struct TransportFailed {
        QString sentence;
        QUILLMAR_RECORD_FIELDS(TransportFailed, sentence)
    };

    std::variant<Started, OutputAudio, InputTranscript, OutputTranscript, Delegation, Usage, Closed, Error, TransportFailed>
        event;

    QUILLMAR_RECORD_FIELDS(LiveEvent, event)
};

} // namespace quillmar::voice
