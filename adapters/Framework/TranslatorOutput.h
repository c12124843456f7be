#pragma once
// What every stream translator hands its adapter: the context of one call, and one output of
// a line (an event kind, an approval the agent waits on, or a chat message from the worker).
// The approval case is the translator's own: each protocol keeps other things to answer with.

#include "adapters/Framework/PolicyInput.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/WorkerEventKind.h"

#include <optional>
#include <variant>

namespace quillmar::adapters {

// What the outputs of one call belong to.
struct TranslationContext {
    WorkerID workerID;
    std::optional<TaskID> taskID;
};

template <typename ApprovalCase>
struct TranslatorOutput {
    struct Event {
        WorkerEventKind kind;
        QUILLMAR_RECORD_FIELDS(Event, kind)
    };
    using Approval = ApprovalCase;
    struct Chat {
        ChatMessage message;
        QUILLMAR_RECORD_FIELDS(Chat, message)
    };

    std::variant<Event, Approval, Chat> value;

    [[nodiscard]] static TranslatorOutput event(WorkerEventKind kind) { return {Event{std::move(kind)}}; }
    [[nodiscard]] static TranslatorOutput chat(ChatMessage message) { return {Chat{std::move(message)}}; }

    template <typename Case>
    [[nodiscard]] const Case* as() const
    {
        return std::get_if<Case>(&value);
    }

    QUILLMAR_RECORD_FIELDS(TranslatorOutput, value)
};

// A chat message from the worker, in the worker's conversation, with a fresh id.
[[nodiscard]] ChatMessage workerMessage(const WorkerID& worker, ChatMessage::Body body, const Date& now);

} // namespace quillmar::adapters
