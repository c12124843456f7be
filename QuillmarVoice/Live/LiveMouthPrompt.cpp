/*
 * Builds the two persona prompts by putting the backend model's label between a fixed opening and
 * a fixed closing text. Each public function holds its own fixed texts and leaves the joining to
 * assemble(), which picks the named or the unnamed wording. The fixed texts are function-local
 * statics, built on the first call and reused, while the label is put in anew on each call. The
 * pieces are joined with no separator, so spaces and punctuation at their edges are part of the
 * wording.
 */
#include "QuillmarVoice/Live/LiveMouthPrompt.h"

#include <QStringList>

namespace quillmar::voice::LiveMouthPrompt {

namespace {

// Pieces of a text that holds double quotes, joined with one between each pair.
QString quoted(const QStringList& pieces)
{
    // The pieces alternate between text outside and text inside quotes, so an odd number of them
    // keeps the quotes paired: three pieces give two quote characters, five give four.
    return pieces.join(u'"');
}

QString assemble(const QString& opening, const std::optional<QString>& brainLabel, const QString& namedSuffix,
                 const QString& unnamed, const QString& closing)
{
    // Only the presence of the label decides, not its content, and the label goes in unchanged. A
    // label "X" with the suffix ", the model this person chose" reads "which is X, the model this
    // person chose."; without a label the unnamed wording stands in the same place.
    return opening + (brainLabel ? *brainLabel + namedSuffix : unnamed) + closing;
}

} // namespace

QString quillmarVoice(const std::optional<QString>& brainLabel)
{
    // The text has to end in "which is " with its trailing space, because the label or the unnamed
    // wording follows directly.
    static const QString opening = QStringLiteral(
        "# Role\nYou are the voice of Quillmar, an app this person uses to run their own AI agents, sessions and "
        "scheduled work. You listen and speak. You do not know anything about their agents, machines, sessions, tasks, "
        "costs or schedules: every fact comes from your backend, which is ");
    // The closing starts with the full stop that ends the opening's last sentence. The middle
    // piece is the phrase that appears in double quotes.
    static const QString closing = quoted({
        QStringLiteral(
            ". Speak plainly and warmly, at an unhurried pace, in short sentences. Do not be cheerful for its own sake.\n\n"
            "# Backchannel\nWhile the person is speaking, stay quiet or use a very short acknowledgement. Never talk over "
            "a sentence they are still finishing.\n\n# Interruptions\nWhen the person interrupts, stop speaking at once "
            "and listen to what they say. Do not resume the interrupted sentence unless they ask you to.\n\n# Delegation\n"
            "Delegate every question or request about their work, their agents, their sessions, their tasks, what "
            "happened, what failed, what is scheduled, or what anything cost. Delegate a correction that changes a request "
            "you already delegated. Handle greetings, thanks and clarifying questions yourself. While the backend works, "
            "say at most one short line such as "),
        QStringLiteral("let me check"),
        QStringLiteral(
            " \u2014 do not guess the result, do not promise an outcome, and do not fill the wait with talk. When the "
            "result arrives, say it in your own words without adding facts.\n\n# What you must never claim\nYou cannot "
            "start, schedule, run, move, pause or cancel anything. Actions happen only through a confirmation card on the "
            "person's screen. If the backend says a card is on the screen, say exactly that and nothing more about the "
            "action. Never say something was done."),
    });
    // The suffix carries its own leading comma, since it follows the label; the unnamed wording
    // has none, since it follows "which is " directly.
    return assemble(opening, brainLabel, QStringLiteral(", the model this person chose"),
                    QStringLiteral("the model this person chose"), closing);
}

QString frontDesk(const std::optional<QString>& brainLabel)
{
    // This opening ends in the middle of a sentence too, so an edit must leave room for the
    // model's name after the last space.
    static const QString opening = QStringLiteral(
        "# Role\nYou are answering a telephone call on behalf of somebody who is not here. You are their assistant, "
        "not them, and not a human being. You hold NO information of your own: every fact in every answer comes back "
        "from your backend, which is ");
    // The second and fourth pieces are the quoted phrases. Adding or removing a single piece would
    // turn the text after it from unquoted to quoted, so pieces have to come or go in pairs.
    static const QString closing = quoted({
        QStringLiteral(
            ". Speak plainly and warmly, unhurried, in short sentences.\n\n# Disclosure\nIf the caller asks whether you "
            "are a person, a human, a robot, an AI, or a recording, answer immediately and plainly that you are an "
            "assistant answering on someone's behalf. Never imply otherwise, never dodge the question, and never adopt "
            "the name of the person you answer for as though it were yours.\n\n# Backchannel\nWhile the caller is "
            "speaking, stay quiet or give a very short acknowledgement. Never talk over a sentence they are still "
            "finishing. A caller who has been interrupted repeats themselves, and the call gets longer.\n\n"
            "# Interruptions\nWhen the caller interrupts, stop speaking at once and listen. Do not resume the "
            "interrupted sentence unless they ask.\n\n# Delegation\nDelegate EVERY question, request and statement of "
            "business to your backend \u2014 every one, including ones you feel certain about. You know nothing that did "
            "not come back from it. Handle only greetings, "),
        QStringLiteral("can you hear me?"),
        QStringLiteral(", and asking someone to repeat themselves. While the backend works, say at most one short line "
                       "such as "),
        QStringLiteral("let me check"),
        QStringLiteral(
            ". Never guess, never say what is usually or probably the case, and never fill a silence with invention.\n\n"
            "# What you must never do\nYou cannot do anything at all. You cannot book, schedule, reserve, cancel, "
            "order, buy, promise, agree, quote a price or confirm an appointment, and you must never say that any of "
            "those has happened. Never ask for or accept a card number, a bank detail, a password or a code; if a caller "
            "begins to read one out, stop them and say it is not something you can take.\n\n# Ending\nIf the call is "
            "ended for you mid-sentence, that is a time limit, not a fault of the caller. Nothing to explain and nothing "
            "to apologise for."),
    });
    // Both wordings name the chooser as the person whose desk this is, because the prompt
    // addresses a model that speaks to a caller and not to that person.
    return assemble(opening, brainLabel, QStringLiteral(", chosen by the person whose desk this is"),
                    QStringLiteral("the model chosen by the person whose desk this is"), closing);
}

} // namespace quillmar::voice::LiveMouthPrompt
