#pragma once
// The live guide of one field session: every 3.5 s it takes the session's newest frame (a frame
// already sent is never sent again), asks the vision model for one short instruction and sends
// it to the phone as a guidance card; it remembers its last 6 instructions so as not to repeat
// itself, counts its turns for the session card (at most 400 model calls a session) and books
// the model's usage in the usage ledger under the session's id while the runtime has one.
//
// The model's reply drives what the wearer is told, so only a parsed guidance with a title is
// sent, its texts without control characters and cut to `kTitleCharacters` and
// `kDetailCharacters`, its action one of the card's cases or none.
//
// Main thread. Shared: the turn loop holds it weakly and strongly only through a pass, so it
// ends once the coordinator is stopped or gone; turns never overlap.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"

#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/SettingsClientSelection.h"
#include "QuillmarLLM/Usage.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Workers/WorkerUsage.h"

#include <chrono>
#include <memory>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class FieldCoordinator final : public IFieldCoordinator, public std::enable_shared_from_this<FieldCoordinator> {
public:
    static constexpr std::chrono::nanoseconds kTurnInterval{3'500'000'000};
    static constexpr int kMaxTurns = 400;
    static constexpr qsizetype kHistoryLimit = 6;
    static constexpr qsizetype kTitleCharacters = 60;
    static constexpr qsizetype kDetailCharacters = 240;

    static inline const QString kRuntimeName = QStringLiteral("Field Coordinator");
    static inline const QString kNoModelStatus = QStringLiteral(
        "A Field Session started but no vision model is set \u2014 add a provider (BYOK) in the Companion's AI "
        "settings.");
    static inline const QString kRequestFailed = QStringLiteral("Field coordinator couldn't reach the model: ");
    static inline const QString kUserPrompt =
        QStringLiteral("Here is the wearer's current view. Give the next single instruction.");

    // The vision client and model a new coordinator is given, chosen from the saved assistant
    // settings and keys; none when no usable provider is set up.
    [[nodiscard]] static QCoro::Task<std::optional<FieldVision>>
    makeClient(const UserDefaults& defaults,
               llm::SettingsClientSelection::KeyReader readKey = llm::SettingsClientSelection::keychainReader());

    // `clock` outlives the coordinator.
    FieldCoordinator(FieldCoordinatorSetup setup, const Clock& clock);
    ~FieldCoordinator() override;

    QUuid sessionID() const override { return m_setup.sessionID; }
    std::optional<QString> solutionID() const override { return m_setup.solutionID; }
    int turns() const override { return m_turns; }
    Date startedAt() const override { return m_startedAt; }
    std::optional<FieldFrame> latestFrame() const override { return m_latestFrame; }
    void setLatestFrame(FieldFrame frame) override { m_latestFrame = std::move(frame); }
    // Announces the coordinator to the phone and starts the turn loop; without a vision client
    // it says so on the status line and to the wearer, and nothing else.
    void start() override;
    // Cancels the loop (a reply still in flight is dropped) and closes the usage run.
    void stop() override;

    // The instructions of one turn, built afresh.
    [[nodiscard]] QString systemPrompt() const;
    // The frame as a PNG of its own size; none when it does not decode.
    [[nodiscard]] static std::optional<QByteArray> pngData(const QByteArray& jpeg);
    // The guidance of a model reply; none without a JSON object with a non-blank title.
    [[nodiscard]] std::optional<CaptureGuidance> parseGuidance(const QString& reply) const;
    void remember(const CaptureGuidance& guidance);
    void recordUsage(const llm::Usage& usage);

    [[nodiscard]] const QList<llm::LLMMessage>& history() const { return m_history; }
    [[nodiscard]] const WorkerUsage& cumulative() const { return m_cumulative; }

private:
    static QCoro::Task<void> runLoop(std::weak_ptr<FieldCoordinator> weak, const Clock& clock,
                                     async::CancellationToken cancellation);
    static QCoro::Task<void> runTurn(std::shared_ptr<FieldCoordinator> self, QByteArray jpeg,
                                     async::CancellationToken cancellation);
    void send(CaptureGuidance guidance);
    void book(UsageRunSignal signal);
    [[nodiscard]] UsageAttribution attribution() const;
    [[nodiscard]] bool books() const;

    FieldCoordinatorSetup m_setup;
    const Clock& m_clock;
    std::optional<FieldFrame> m_latestFrame;
    std::optional<quint64> m_lastReasonedSeq;
    QList<llm::LLMMessage> m_history;
    bool m_looping = false;
    int m_turns = 0;
    Date m_startedAt;
    WorkerUsage m_cumulative;
    async::CancellationSource m_loopCancel;
    // The loop, the cards sent at start and the ledger calls.
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
