#pragma once
// A spoken request to start something by name ("kick off the nightly build", "run tests for the
// login page now", "put on the clock standup every morning"), recognised by fixed phrase rules
// without any model: the verb, the name of what is to be started, and the words after it (a
// topic for a start, a time expression for a schedule). The parser is narrow: only phrases
// that open with one of its verbs, after polite filler words and the wake name, and never a
// one-word name that is a command word, a pronoun or another reserved word.
//
// Pure: may be used from any thread at once; the reserved names are built once on first use.

#include "models/Coding/Coding.h"

#include <QString>

#include <optional>

namespace quillmar::voice {

struct StartPhrase {
    // The raw values are the case names: "start", "runNow", "schedule".
    QUILLMAR_NESTED_ENUM(Verb, start, runNow, schedule)

    Verb verb = Verb::start;
    // Lower-case, words joined by single spaces.
    QString name;
    // The words after the name, lower-case, joined by single spaces; may be empty.
    QString remainder;
    // The utterance exactly as the parser was given it.
    QString transcript;

    // None when the utterance is not a start phrase.
    [[nodiscard]] static std::optional<StartPhrase> parse(const QString& utterance);
    // How well a spoken name matches a candidate's name: 3 equal, 2 when either starts with the
    // other (by characters), 1 when every spoken word is among the candidate's words, else 0
    // (also when either is blank). Letter case and surrounding blanks do not count.
    [[nodiscard]] static int fit(const QString& spoken, const QString& candidate);

    friend bool operator==(const StartPhrase&, const StartPhrase&) = default;
};

} // namespace quillmar::voice
