#pragma once
// The exchange with a cloud language model that classifies an utterance the phrase rules could
// not: the system prompt, the user message naming the known workers, the strict response
// format that admits exactly one intent of a fixed vocabulary, and the reading of the model's
// answer back into an intent with its advisory confidence. The model never acts: what it
// answers is only a proposal the validator still has to bind to a worker.
//
// The transport is the caller's: `resolve` awaits a closure that sends the request and returns
// the model's raw answer text. Everything here is a pure function of its inputs and may be
// used from any thread; nothing is logged.

#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::voice {

struct CloudIntentSchema {
    CloudIntentSchema() = delete;

    // Sends the request again and returns the model's answer text; may fail.
    using Fetch = std::function<QCoro::Task<QString>()>;

    // The thirteen wire names of the intents, in the order of the schema's enum.
    [[nodiscard]] static const QStringList& vocabulary();

    // The chat-completions "response_format" object (built anew on each call).
    [[nodiscard]] static QJsonObject responseFormat();
    [[nodiscard]] static QString systemPrompt();
    // The worker names joined by ", " ("(none)" for none), then the utterance between double
    // quotes exactly as given, then the closing instruction.
    [[nodiscard]] static QString userPrompt(const QString& transcript, const QStringList& workerNames);

    // The intent the answer names; none when the answer is not a non-empty JSON object or its
    // "intent" is not one of the wire names (letter case included). The worker's name is taken
    // as the model wrote it, trimmed: binding it is the validator's, so `workers` is not read.
    [[nodiscard]] static std::optional<ResolvedIntent> decode(const QString& answer, const QList<WorkerSummary>& workers);
    // The answer's "confidence" clamped to 0...1; none when absent, not a number or unreadable.
    [[nodiscard]] static std::optional<double> confidence(const QString& answer);
    // The decoded intent from source `cloud` with the answer's confidence; none when it does
    // not decode.
    [[nodiscard]] static std::optional<ResolutionResult> decodeResult(const QString& answer,
                                                                      const QList<WorkerSummary>& workers);

    // Awaits `fetch` up to `retries` + 1 times (at least once), one attempt after the other
    // without delay, until an answer decodes; a failed fetch or an unreadable answer uses up
    // an attempt. With every attempt failed, `unclear` without confidence. Never fails.
    [[nodiscard]] static QCoro::Task<ResolutionResult> resolve(QList<WorkerSummary> workers, int retries, Fetch fetch);
};

} // namespace quillmar::voice
