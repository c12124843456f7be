#pragma once
// The conversations with workers as the runtime keeps them: each worker's chat, shown in the
// views, and the spoken requests the voice router hands to a worker as a chat turn. Main
// thread only; every property announces its changes, an in-place edit once around the edit.

#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime {

class FleetService;
class RuntimeStores;

class MessagingService final : public QObject {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("MessagingService.stores")};
        LateBound<FleetService> fleet{QStringLiteral("MessagingService.fleet")};
    };

    using ChatByWorker = QHash<WorkerID, QList<ChatMessage>>;
    // What the voice router calls to hand a spoken request to a worker.
    using VoiceForwarder = std::function<QCoro::Task<std::optional<QString>>(WorkerID, QString)>;

    static inline const QString kVoiceAcknowledgement = QStringLiteral("On it \u2014 the reply will arrive in the chat.");
    static inline const QString kVoiceNotSent =
        QStringLiteral("That worker couldn\u2019t take the request \u2014 nothing was sent.");

    explicit MessagingService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const ChatByWorker& chatByWorker() const { return m_chatByWorker.get(); }
    void setChatByWorker(ChatByWorker value) { m_chatByWorker.set(std::move(value)); }
    template <typename Edit>
    void editChatByWorker(Edit&& edit) { m_chatByWorker.edit(std::forward<Edit>(edit)); }

    // Puts the text to the worker's attached runtime as a chat turn and answers the sentence
    // said back to the user: none when the service is gone or the worker has no attached
    // runtime; the acknowledgement once the prompt was sent; when it could not be sent, the
    // expected chat turn is dropped again and the user is told nothing was sent.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> forwardVoiceRequest(QPointer<MessagingService> self,
                                                                                 WorkerID worker, QString text);
    // The forward operation for the voice router, holding this service weakly.
    [[nodiscard]] VoiceForwarder voiceForwarder();

Q_SIGNALS:
    void chatByWorkerChanged();

private:
    Deps m_deps;
    Tracked<ChatByWorker> m_chatByWorker{[this] { Q_EMIT chatByWorkerChanged(); }};
};

} // namespace quillmar::runtime
