#pragma once
// Whether one message a person sends to a bot is to be escalated rather than merely answered,
// from its wording alone: it names the escalation's title, or it may ask for an action, or,
// with the vocabulary tests on, it holds an action verb, one of the trigger phrases or a word
// that begins like a word of the title, summary or single-word phrases. Texts are compared
// ignoring case and diacritics. What escalation does is the caller's business. Pure function;
// any thread (the word lists are built once and shared).

#include <QString>
#include <QStringList>

namespace quillmar::bots::BotEscalationGate {

// Whether the tests on action verbs, phrases and the title's and summary's words run.
enum class VocabularyTests { off, on };

// A blank title names nothing, and a blank phrase matches nothing.
[[nodiscard]] bool escalates(const QString& message, const QString& title, const QString& summary,
                             const QStringList& phrases, VocabularyTests vocabulary);

} // namespace quillmar::bots::BotEscalationGate
