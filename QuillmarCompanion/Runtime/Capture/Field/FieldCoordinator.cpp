/*
 * Runs a timed loop that turns the newest frame of a session into a spoken or displayed
 * instruction. start launches runLoop, which wakes after each interval, skips a frame it has
 * already handled and otherwise awaits one runTurn. That call sends the system prompt, the
 * remembered instructions and the frame to the vision client, and parseGuidance reduces the reply
 * to a card that is passed on and then remembered. Usage reaches the ledger by a separate route,
 * from the client's callback through recordUsage and book. Cancelling the loop's token ends the
 * loop and makes a late reply worthless.
 */
#include "QuillmarCompanion/Runtime/Capture/Field/FieldCoordinator.h"

#include "QuillmarCompanion/Runtime/Capture/Field/FieldVisionClient.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/FieldSessions/FieldFrameImages.h"
#include "QuillmarLLM/LLMError.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

// systemPrompt joins these pieces without adding anything, so the blanks and the full stop at
// their edges are part of the text.
const QString kPromptOpening = u"You are a Field Coordinator guiding a worker wearing a "_s;
const QString kPromptDevice =
    u" capture device in the field, over a live first-person video feed. Their task: "_s;
const QString kDefaultTask = u"document and inspect what's in front of them"_s;
const QString kPromptTurn =
    u".\n\nEach turn you see the wearer's CURRENT frame. Reply with ONE short instruction that helps them get the "
    u"capture the task needs: how to move, frame, or light the shot; what to look at next; or confirmation when a "
    u"good capture is already in view. "_s;
const QString kPromptHUD = u"It renders as a HUD card, so"_s;
const QString kPromptSpoken = u"It is spoken aloud, so"_s;
// The keys asked for here are the ones parseGuidance looks up; change both together, or replies
// lose their fields.
const QString kPromptClosing =
    u" keep the title 2\u20134 words and the detail one short sentence.\n\nSet \"action\" to \"capturePhoto\" ONLY "
    u"when the current view is a clear, well-framed shot worth capturing; otherwise \"none\". Set \"speak\" true for "
    u"guidance the wearer should hear, false for minor nudges. Never repeat your previous instruction verbatim "
    u"\u2014 if the view hasn't changed, refine or reassure.\n\nReply with ONLY a JSON object, no prose or code "
    u"fences, in exactly this shape:\n{\"title\": \"2-4 words\", \"detail\": \"one short sentence\", \"speak\": "
    u"true, \"action\": \"none\" | \"capturePhoto\" | \"startRecording\" | \"stopRecording\" | \"endSession\"}"_s;

CaptureGuidance card(const QUuid& sessionID, QString title, QString detail, bool speak)
{
    return CaptureGuidance{sessionID, std::move(title), std::move(detail), std::nullopt, speak,
                           CaptureGuidance::Action::none};
}

// A model's text as the wearer may be shown it: line breaks and tabs as blanks, every other
// control character removed, trimmed, and cut to `limit` characters.
QString shownText(const QString& given, qsizetype limit)
{
    QString text;
    text.reserve(given.size());
    for (const QChar c : given) {
        const QChar::Category category = c.category();
        if (c == u'\n' || c == u'\r' || c == u'\t' || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            text.append(u' ');
        else if (category != QChar::Other_Control)
            text.append(c);
    }
    text = text.trimmed();
    const QList<QStringView> characters = text::characters(text);
    // `characters` holds views into `text`, so the pointer difference is the UTF-16 offset of the
    // first character to drop: with a limit of 60, entry 60 is the 61st character. The second trim
    // removes a blank left at the cut.
    if (characters.size() > limit)
        text = text.first(characters.at(limit).data() - text.constData()).trimmed();
    return text;
}

// Rethrowing is the way to look inside an exception_ptr. An LLMError with an empty description
// leaves its handler and gets the general description, like the other failures.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const llm::LLMError& error) {
        if (!error.errorDescription().isEmpty())
            return error.errorDescription();
    } catch (...) {
    }
    return describeFailure(failure);
}

QCoro::Task<void> applyTo(std::shared_ptr<IUsageLedger> ledger, UsageRunSignal signal, WorkerID worker,
                          UsageAttribution attribution, Date at)
{
    co_await ledger->apply(std::move(signal), worker, std::move(attribution), at);
}

} // namespace

QCoro::Task<std::optional<FieldVision>> FieldCoordinator::makeClient(const UserDefaults& defaults,
                                                                     llm::SettingsClientSelection::KeyReader readKey)
{
    QCoro::Task<std::optional<llm::SettingsClient>> choosing =
        llm::SettingsClientSelection::select(defaults, std::move(readKey));
    std::optional<llm::SettingsClient> chosen = co_await std::move(choosing);
    if (!chosen)
        co_return std::nullopt;
    co_return FieldVision{std::make_shared<ChatFieldVisionClient>(std::move(chosen->client)), chosen->model};
}

FieldCoordinator::FieldCoordinator(FieldCoordinatorSetup setup, const Clock& clock)
    : m_setup(std::move(setup)), m_clock(clock), m_startedAt(clock.now())
{
}

FieldCoordinator::~FieldCoordinator() { m_loopCancel.cancel(); }

void FieldCoordinator::send(CaptureGuidance guidance)
{
    if (m_setup.guidance)
        m_tasks.launch(u"field guidance"_s, m_setup.guidance(std::move(guidance)));
}

// Asked afresh for each booking, since the ledger can report that it has none; book dereferences
// the worker id only after this returned true.
bool FieldCoordinator::books() const
{
    return m_setup.ledger && m_setup.usageWorkerID && m_setup.ledger->hasLedger();
}

UsageAttribution FieldCoordinator::attribution() const
{
    return UsageAttribution{std::nullopt, std::nullopt, std::nullopt, m_setup.solutionID,
                            std::nullopt, kRuntimeName, m_setup.model};
}

void FieldCoordinator::book(UsageRunSignal signal)
{
    if (!books())
        return;
    m_tasks.launch(u"field usage"_s,
                   applyTo(m_setup.ledger, std::move(signal), *m_setup.usageWorkerID, attribution(), m_clock.now()));
}

void FieldCoordinator::start()
{
    if (!m_setup.visionClient) {
        if (m_setup.status)
            m_setup.status(kNoModelStatus);
        send(card(m_setup.sessionID, u"No vision model"_s,
                  u"Add an AI provider in the Companion's AI settings on this computer for live field guidance."_s, true));
        return;
    }
    send(card(m_setup.sessionID, u"Coordinator watching"_s, u"Point at what you're working on and I'll guide you."_s,
              false));
    book(UsageRunSignal::begin());
    // A repeated start must not launch a second loop, or turns would overlap and share the counter
    // and history. stop leaves the flag set, so a coordinator gets one loop in its lifetime.
    if (m_looping)
        return;
    m_looping = true;
    // weak_from_this works only for a coordinator owned by a shared_ptr; otherwise the pointer is
    // empty and the loop ends at its first wake.
    m_tasks.launch(u"field coordinator"_s, runLoop(weak_from_this(), m_clock, m_loopCancel.token()));
}

void FieldCoordinator::stop()
{
    m_loopCancel.cancel();
    book(UsageRunSignal::end());
}

QCoro::Task<void> FieldCoordinator::runLoop(std::weak_ptr<FieldCoordinator> weak, const Clock& clock,
                                            async::CancellationToken cancellation)
{
    while (!cancellation.isCancelled()) {
        try {
            // The pause comes after the previous turn has finished, so a turn of 2 s puts 5.5 s
            // between two starts. The loop holds no strong pointer while waiting.
            co_await async::sleepFor(clock, kTurnInterval, cancellation);
        } catch (...) {
            // Cancelled: looked at below.
        }
        if (cancellation.isCancelled())
            co_return;
        const std::shared_ptr<FieldCoordinator> self = weak.lock();
        if (!self || self->m_turns >= kMaxTurns)
            co_return;
        // Compares for equality only, so a frame with a lower number than the last also counts as
        // new. Passes without a new frame do not use up a turn.
        if (!self->m_latestFrame || self->m_latestFrame->seq == self->m_lastReasonedSeq)
            continue;
        // Marked before the call, so a frame that fails to decode or whose request fails is not
        // tried again, and its turn still counts.
        self->m_lastReasonedSeq = self->m_latestFrame->seq;
        ++self->m_turns;
        if (self->m_setup.turnsChanged)
            self->m_setup.turnsChanged();
        // The bytes are handed over by value because setLatestFrame may replace the frame while
        // the turn is suspended.
        co_await runTurn(self, self->m_latestFrame->jpeg, cancellation);
        if (self->m_turns >= kMaxTurns)
            co_return;
    }
}

QCoro::Task<void> FieldCoordinator::runTurn(std::shared_ptr<FieldCoordinator> self, QByteArray jpeg,
                                            async::CancellationToken cancellation)
{
    const std::shared_ptr<IFieldVisionClient> client = self->m_setup.visionClient;
    if (!client)
        co_return;
    std::optional<QByteArray> png = pngData(jpeg);
    if (!png)
        co_return;
    QList<llm::LLMMessage> messages;
    messages.append(llm::LLMMessage{llm::LLMRole::system, self->systemPrompt(), {}, {}, std::nullopt});
    // The history holds at most 6 assistant messages, so a request carries up to 8 messages and
    // just one image, the current frame.
    messages.append(self->m_history);
    messages.append(llm::LLMMessage{llm::LLMRole::user, kUserPrompt, {std::move(*png)}, {}, std::nullopt});
    // The callback holds the coordinator weakly, so a client that keeps it does not extend the
    // coordinator's life; usage reported after the coordinator is gone is ignored.
    const std::weak_ptr<FieldCoordinator> weak = self;
    IFieldVisionClient::UsageCallback onUsage = [weak](const llm::Usage& usage) {
        if (const std::shared_ptr<FieldCoordinator> held = weak.lock())
            held->recordUsage(usage);
    };

    std::optional<QString> reply;
    std::exception_ptr failure;
    try {
        reply = co_await client->complete(std::move(messages), self->m_setup.model, std::move(onUsage), cancellation);
    } catch (...) {
        // The exception is kept for later so that cancellation is looked at first: a stopped
        // session reports no failure.
        failure = std::current_exception();
    }
    // Stopped meanwhile: whatever came back is dropped.
    if (cancellation.isCancelled())
        co_return;
    if (!reply) {
        if (self->m_setup.status)
            self->m_setup.status(kRequestFailed + failureText(failure));
        co_return;
    }
    const std::optional<CaptureGuidance> guidance = self->parseGuidance(*reply);
    if (!guidance)
        co_return;
    if (self->m_setup.guidance)
        co_await self->m_setup.guidance(*guidance);
    self->remember(*guidance);
}

QString FieldCoordinator::systemPrompt() const
{
    // The task is worded from the solution id: "resume-studio" becomes "resume studio". An absent
    // id, or one of dashes and underscores only, falls back to kDefaultTask.
    QString task = m_setup.solutionID.value_or(QString());
    task.replace(u'-', u' ').replace(u'_', u' ');
    task = text::trimmedSpacesAndTabs(task);
    if (task.isEmpty())
        task = kDefaultTask;
    return kPromptOpening + m_setup.device.value_or(m_setup.provider) + kPromptDevice + task + kPromptTurn
        + (m_setup.capabilities.contains(u"hud"_s) ? kPromptHUD : kPromptSpoken) + kPromptClosing;
}

std::optional<QByteArray> FieldCoordinator::pngData(const QByteArray& jpeg)
{
    return field_sessions::FieldFrameImages::pngFromJPEG(jpeg);
}

std::optional<CaptureGuidance> FieldCoordinator::parseGuidance(const QString& reply) const
{
    // Finds the object inside the reply, so prose or code fences around it, which the prompt
    // forbids, need not spoil the answer.
    const std::optional<text::TextRange> range = text::firstJSONObjectRange(reply);
    if (!range)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QStringView(reply).sliced(range->start, range->length).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue title = object.value(u"title"_s);
    if (!title.isString())
        return std::nullopt;
    CaptureGuidance guidance;
    guidance.sessionID = m_setup.sessionID;
    guidance.title = shownText(title.toString(), kTitleCharacters);
    if (guidance.title.isEmpty())
        return std::nullopt;
    if (const QJsonValue detail = object.value(u"detail"_s); detail.isString()) {
        QString shown = shownText(detail.toString(), kDetailCharacters);
        if (!shown.isEmpty())
            guidance.detail = std::move(shown);
    }
    const QJsonValue speak = object.value(u"speak"_s);
    // A number equal to 1 also counts as true; 0, the string "true" or a missing key gives false.
    guidance.speak = speak.isBool() ? speak.toBool() : (speak.isDouble() && speak.toDouble() == 1.0);
    const QJsonValue action = object.value(u"action"_s);
    if (action.isString())
        guidance.action = enumFromRawValue<CaptureGuidance::Action>(action.toString()).value_or(CaptureGuidance::Action::none);
    return guidance;
}

void FieldCoordinator::remember(const CaptureGuidance& guidance)
{
    QString content = guidance.title;
    if (guidance.detail)
        content += u": "_s + *guidance.detail;
    m_history.append(llm::LLMMessage{llm::LLMRole::assistant, std::move(content), {}, {}, std::nullopt});
    // The oldest goes first: the seventh instruction pushes out the first.
    while (m_history.size() > kHistoryLimit)
        m_history.removeFirst();
}

void FieldCoordinator::recordUsage(const llm::Usage& usage)
{
    // The ledger is sent running totals rather than single amounts: calls of 900 and 950 prompt
    // tokens are observed as 900 and then 1850.
    m_cumulative.inputTokens += usage.promptTokens;
    m_cumulative.outputTokens += usage.completionTokens;
    m_cumulative.model = m_setup.model;
    book(UsageRunSignal::observe(m_cumulative));
}

} // namespace quillmar::runtime
