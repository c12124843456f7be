#pragma once
// Whether a worker's runtime is recent enough for what a holder asks of it: being held by a
// supervisor (its frames are signed as `supervisor`, a word older shims reject) and having its
// authority moved (re-pinning, a frame older shims do not know); and the sentences shown when
// it is not, or when a hand-over names no usable target. Pure.

#include "protocol/WorkerChannel/SealedWorkerFrame.h"

#include "models/Foundation/Error.h"

#include <QString>

#include <optional>
#include <variant>

namespace quillmar {
struct RuntimeManifest;
} // namespace quillmar

namespace quillmar::supervisorrules::SupervisorAdoptionGate {

inline constexpr qint64 supervisorVocabularySDK = 2;
inline constexpr qint64 repinSDK = 3;

struct ShimPredatesSupervisorVocabulary {
    qint64 advertised = 0;
    qint64 required = 0;
    friend bool operator==(const ShimPredatesSupervisorVocabulary&, const ShimPredatesSupervisorVocabulary&) = default;
};
using Refusal = ShimPredatesSupervisorVocabulary;

// Why a hand-over of authority cannot go ahead.
struct HandoverRefusal {
    struct ShimCannotRepin {
        qint64 advertised = 0;
        qint64 required = 0;
        friend bool operator==(const ShimCannotRepin&, const ShimCannotRepin&) = default;
    };
    // The target machine id as the user gave it, trimmed.
    struct UnknownTarget {
        QString machineID;
        friend bool operator==(const UnknownTarget&, const UnknownTarget&) = default;
    };
    struct NotHeldHere {
        friend bool operator==(const NotHeldHere&, const NotHeldHere&) = default;
    };
    struct TargetIsSelf {
        friend bool operator==(const TargetIsSelf&, const TargetIsSelf&) = default;
    };
    using Value = std::variant<ShimCannotRepin, UnknownTarget, NotHeldHere, TargetIsSelf>;
    Value value;

    [[nodiscard]] static HandoverRefusal shimCannotRepin(qint64 advertised, qint64 required);
    [[nodiscard]] static HandoverRefusal unknownTarget(QString machineID);
    [[nodiscard]] static HandoverRefusal notHeldHere();
    [[nodiscard]] static HandoverRefusal targetIsSelf();

    friend bool operator==(const HandoverRefusal&, const HandoverRefusal&) = default;
};

// The same refusal as an error, for a hand-over that throws it; its message is the sentence.
class HandoverError : public Error {
public:
    explicit HandoverError(HandoverRefusal refusal);
    [[nodiscard]] const HandoverRefusal& refusal() const noexcept { return m_refusal; }

private:
    HandoverRefusal m_refusal;
};

[[nodiscard]] QString description(const Refusal& refusal);
[[nodiscard]] QString description(const HandoverRefusal& refusal);

// Only a supervisor holder asks anything: below version 2 it cannot hold the worker.
[[nodiscard]] std::optional<Refusal> adoptionRefusal(WorkerChannelRole holder, qint64 sdkVersion);
[[nodiscard]] std::optional<Refusal> adoptionRefusal(WorkerChannelRole holder, const RuntimeManifest& manifest);
// Version 2 or below cannot be re-pinned.
[[nodiscard]] std::optional<HandoverRefusal> repinRefusal(qint64 sdkVersion);
[[nodiscard]] std::optional<HandoverRefusal> repinRefusal(const RuntimeManifest& manifest);

} // namespace quillmar::supervisorrules::SupervisorAdoptionGate
