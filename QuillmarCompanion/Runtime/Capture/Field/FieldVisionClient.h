#pragma once
// The vision-model client a field coordinator asks for guidance: one completion of a
// conversation, its usage reported while it streams. Made by the field-session parts over the
// chat-completions client the saved assistant settings choose.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"

#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/OpenAICompatibleClient.h"
#include "QuillmarLLM/Usage.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace quillmar::runtime {

class IFieldVisionClient {
public:
    using UsageCallback = std::function<void(const llm::Usage& usage)>;

    virtual ~IFieldVisionClient() = default;
    // The whole reply text; throws the client's error (`LLMError::cancelled` once cancelled).
    [[nodiscard]] virtual QCoro::Task<QString> complete(QList<llm::LLMMessage> messages, QString model,
                                                       UsageCallback onUsage,
                                                       async::CancellationToken cancellation) const = 0;
};

// Over a chat-completions client: each call on a copy of it with the usage callback set.
class ChatFieldVisionClient final : public IFieldVisionClient {
public:
    explicit ChatFieldVisionClient(llm::OpenAICompatibleClient client) : m_client(std::move(client)) {}

    [[nodiscard]] QCoro::Task<QString> complete(QList<llm::LLMMessage> messages, QString model, UsageCallback onUsage,
                                               async::CancellationToken cancellation) const override;

private:
    llm::OpenAICompatibleClient m_client;
};

} // namespace quillmar::runtime
