#pragma once
// The tools an assistant bot's model is given: five that read what the bot cannot see in its
// prompt, and three that put a card in front of the person instead of acting. Their names,
// the descriptions and input schemas sent to the model as they stand, which of them a bot is
// offered and in which order, which only read, and how an "ask_question" call becomes a
// question. Pure operations; any thread. The reading tools' operations are in
// BotToolExecution.h.

#include "QuillmarCore/Bots/BotQuestion.h"

#include "QuillmarLLM/LLMToolCall.h"
#include "QuillmarLLM/LLMToolSpec.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <variant>

namespace quillmar::bots::BotToolKit {

// The tools' names, as the model calls them.
namespace Name {
inline constexpr QStringView readDocument = u"read_document";
inline constexpr QStringView readWorkerLog = u"read_worker_log";
inline constexpr QStringView runJob = u"run_job";
inline constexpr QStringView askQuestion = u"ask_question";
inline constexpr QStringView searchHistory = u"search_history";
inline constexpr QStringView searchWork = u"search_work";
inline constexpr QStringView proposeRule = u"propose_rule";
inline constexpr QStringView recall = u"recall";
} // namespace Name

// The tools a bot is offered, in their fixed order: "read_document", "read_worker_log",
// "run_job" (when it has jobs, named in the given order), "ask_question" (always),
// "search_history", "search_work", "propose_rule", "recall" (always); each switch offers one.
[[nodiscard]] QList<llm::LLMToolSpec> specs(const QStringList& jobs, bool readDocument, bool readWorkerLog,
                                            bool searchHistory, bool searchWork, bool proposeRule);

// Whether the name is one of the five tools that only read.
[[nodiscard]] bool isReadOnly(QStringView name);

// The question an "ask_question" call asks, or why it asks none (arguments that are not a
// JSON object read as no members; choices that are not texts are skipped).
[[nodiscard]] std::variant<BotQuestion, BotQuestion::Refusal> question(const llm::LLMToolCall& call);

} // namespace quillmar::bots::BotToolKit
