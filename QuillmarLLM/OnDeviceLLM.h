#pragma once
// The on-device language model: no API key and no network beyond this computer. Here it is
// a model server on this computer that speaks chat completions, set in the user defaults by
// its base URL ("companion.onDeviceBaseURL") and model id ("companion.onDeviceModel"). It is
// unavailable when either is unset or the address is not on this computer ("device not
// eligible"), and not ready while the server does not answer its model list; no key is ever
// sent to it.
//
// A value: each call opens its own request and keeps nothing; availability is read afresh on
// every call. A stream reads in a task of its own on the thread that opened it; the tool
// handler is called there.

#include "QuillmarLLM/LLMClient.h"
#include "QuillmarLLM/LLMError.h"
#include "QuillmarLLM/OnDeviceTool.h"

#include "models/Coding/Coding.h"

#include <QJsonObject>
#include <qcorotask.h>

#include <concepts>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::llm {

QUILLMAR_ENUM(OnDeviceAvailability, available, deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady,
              unavailableOther)

// A record the on-device model can be asked to generate: it gives the JSON Schema of its
// coded form.
template <typename T>
concept OnDeviceGenerable = requires {
    { T::generationSchema() } -> std::convertible_to<QJsonObject>;
};

// Where the on-device model is reached.
struct OnDeviceEndpoint {
    static inline const QString kBaseURLKey = QStringLiteral("companion.onDeviceBaseURL");
    static inline const QString kModelKey = QStringLiteral("companion.onDeviceModel");

    QString baseURL;
    QString model;

    // The two settings; empty when unset.
    [[nodiscard]] static OnDeviceEndpoint load(const UserDefaults& defaults);
    // Both set, and the base URL an http(s) address on this computer.
    [[nodiscard]] bool isOnThisComputer() const;
};

class OnDeviceLLM {
public:
    // Most rounds of tool calls in one streamed answer before it is asked to finish without.
    static constexpr int kToolRounds = 8;
    // The most tokens one answer may take.
    static constexpr qint64 kMaxTokens = 4096;

    OnDeviceEndpoint endpoint;
    // The system instructions of every request.
    std::optional<QString> instructions;

    // The sentence shown beside the on-device choice; none when available.
    [[nodiscard]] static std::optional<QString> unavailableSentence(OnDeviceAvailability availability);
    // `LLMError::unavailable` with that sentence ("On-device model unavailable." when none).
    [[nodiscard]] static LLMError unavailableError(OnDeviceAvailability availability);

    [[nodiscard]] QCoro::Task<OnDeviceAvailability> availability() const;
    [[nodiscard]] QCoro::Task<bool> isAvailable() const;
    [[nodiscard]] QCoro::Task<std::optional<QString>> unavailableReason() const;

    // One answer shaped by the JSON Schema `schema`, parsed as JSON. Throws
    // `LLMError::unavailable`, `refused` when the model's filter stopped it, `decoding` for
    // a reply that is not JSON, or the client's failure.
    [[nodiscard]] QCoro::Task<QJsonValue> generateJSON(QString prompt, QJsonObject schema) const;

    // One answer of type `T`, decoded with the coding layer (`LLMError::decoding` when it
    // does not decode).
    template <OnDeviceGenerable T>
    [[nodiscard]] QCoro::Task<T> generate(QString prompt) const
    {
        QCoro::Task<QJsonValue> answer = generateJSON(std::move(prompt), T::generationSchema());
        const QJsonValue reply = co_await std::move(answer);
        std::optional<T> value;
        QString failure;
        try {
            value.emplace(fromJson<T>(reply));
        } catch (const DecodingError& error) {
            failure = error.message();
        }
        if (!value)
            throw LLMError::decoding(failure);
        co_return std::move(*value);
    }

    // The text of an answer to `prompt`, during which the model may call `tools` (each call
    // goes to its tool's handler). Ends at once with `LLMError::unavailable` when the model
    // is unavailable; `refused` when its filter stopped the answer; `cancelled` once the
    // consumer cancels it. Text already yielded stays delivered.
    [[nodiscard]] TextStream stream(QString prompt, QList<OnDeviceTool> tools) const;

    // The new tail of a snapshot of the whole answer so far: the characters (user-perceived)
    // past the length of `kept` when the snapshot is longer; none otherwise. Whoever keeps
    // the text replaces it with the snapshot when a piece comes back.
    [[nodiscard]] static std::optional<QString> snapshotPiece(const QString& kept, const QString& snapshot);
};

} // namespace quillmar::llm
