#pragma once
// What the phone asks one worker to do (status, pause, resume, retry, stop, summarize, why),
// and the spoken requests and their answers. A command is coded as {"<case>":{"_0":worker}}.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct WorkerCommand {
    // In declared order; the position is what the hash takes.
    QUILLMAR_NESTED_ENUM(Kind, status, pause, resume, retry, stop, summarize, why)

    Kind kind = Kind::status;
    WorkerID workerID;

    [[nodiscard]] static WorkerCommand status(WorkerID id) { return {Kind::status, id}; }
    [[nodiscard]] static WorkerCommand pause(WorkerID id) { return {Kind::pause, id}; }
    [[nodiscard]] static WorkerCommand resume(WorkerID id) { return {Kind::resume, id}; }
    [[nodiscard]] static WorkerCommand retry(WorkerID id) { return {Kind::retry, id}; }
    [[nodiscard]] static WorkerCommand stop(WorkerID id) { return {Kind::stop, id}; }
    [[nodiscard]] static WorkerCommand summarize(WorkerID id) { return {Kind::summarize, id}; }
    [[nodiscard]] static WorkerCommand why(WorkerID id) { return {Kind::why, id}; }

    QUILLMAR_RECORD_FIELDS(WorkerCommand, kind, workerID)
};

template <>
struct Codec<WorkerCommand> {
    static QStringView typeName() { return u"WorkerCommand"; }
    static QJsonValue encode(const WorkerCommand& command, const CodingContext& context, const CodingPathNode* path);
    // Exactly one member must name a case; others are ignored.
    static WorkerCommand decode(const JsonReader& reader);
};

// A spoken request from the phone; the answer repeats `id` as its `requestID`.
struct VoiceRequest {
    QUuid id;
    QString transcript;
    std::optional<WorkerID> targetWorkerID;
    // The name the user called the worker by.
    std::optional<QString> wakeName;

    void encode(JsonObjectWriter& out) const;
    static VoiceRequest decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(id, hashing::CanonicalText{transcript}, targetWorkerID, hashing::CanonicalText{wakeName});
    }
    QUILLMAR_RECORD_EQUALITY(VoiceRequest)
};

struct VoiceReply {
    QUuid requestID;
    // A fresh random id when no worker could be found.
    WorkerID workerID;
    QString text;

    void encode(JsonObjectWriter& out) const;
    static VoiceReply decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const { return std::tuple(requestID, workerID, hashing::CanonicalText{text}); }
    QUILLMAR_RECORD_EQUALITY(VoiceReply)
};

} // namespace quillmar
