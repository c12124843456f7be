#pragma once
// A command the user sends from the phone to one worker. Every case names the worker it is
// for. JSON: a one-key object named after the case whose value holds the worker id under
// "_0", {"stop":{"_0":"<worker id>"}}.

#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <QHashFunctions>

namespace quillmar {

class WorkerCommand {
public:
    // In declaration order; the position is part of the hash.
    enum class Kind { status, pause, resume, retry, stop, summarize, why };

    WorkerCommand() = default;
    WorkerCommand(Kind kind, WorkerID workerID) : m_kind(kind), m_workerID(workerID) {}

    [[nodiscard]] static WorkerCommand status(WorkerID id) { return {Kind::status, id}; }
    [[nodiscard]] static WorkerCommand pause(WorkerID id) { return {Kind::pause, id}; }
    [[nodiscard]] static WorkerCommand resume(WorkerID id) { return {Kind::resume, id}; }
    [[nodiscard]] static WorkerCommand retry(WorkerID id) { return {Kind::retry, id}; }
    [[nodiscard]] static WorkerCommand stop(WorkerID id) { return {Kind::stop, id}; }
    [[nodiscard]] static WorkerCommand summarize(WorkerID id) { return {Kind::summarize, id}; }
    [[nodiscard]] static WorkerCommand why(WorkerID id) { return {Kind::why, id}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const WorkerID& workerID() const { return m_workerID; }
    // "status" … "why".
    [[nodiscard]] QString caseName() const;

    friend bool operator==(const WorkerCommand&, const WorkerCommand&) = default;
    friend size_t qHash(const WorkerCommand& command, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, static_cast<int>(command.m_kind), command.m_workerID);
    }

private:
    Kind m_kind = Kind::status;
    WorkerID m_workerID;
};

template <>
struct Codec<WorkerCommand> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const WorkerCommand& value, const CodingContext& context, const CodingPathNode* path);
    static WorkerCommand decode(const JsonReader& reader);
};

} // namespace quillmar
