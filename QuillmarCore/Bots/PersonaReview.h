#pragma once
// The review of the text that says what a bot is for, before it becomes the bot's persona:
// four kinds of text that make a bot worse in conversation (generic assistant wording, asking
// it to agree or flatter, a costume of personality, a list of rules), each found by a plain
// text heuristic and answered with a fixed sentence for whoever wrote the text. Three of the
// heuristics also judge a proposed rule (`BotSoul::admits`). Pure functions; any thread.

#include <QList>
#include <QString>

namespace quillmar::bots::BotSoul {

enum class Finding { drone, sycophant, tryHard, wallOfRules };

// The sentence shown for a finding.
[[nodiscard]] QString message(Finding finding);

// The findings of the trimmed text, each at most once, in the order wallOfRules, drone,
// sycophant, tryHard; none for a blank text.
[[nodiscard]] QList<Finding> review(const QString& text);

// No line break and no sentence break.
[[nodiscard]] bool isOneSentence(const QString& text);
// The places where a ".", "!" or "?" is followed by white space and an upper-case character.
[[nodiscard]] int sentenceBreaks(const QString& text);
// A generic assistant phrase in a text of fewer than ten words.
[[nodiscard]] bool readsAsDrone(const QString& text);
// A phrase asking the bot to agree, stay upbeat or flatter.
[[nodiscard]] bool readsAsSycophant(const QString& text);
// A personality phrase, or more than two "!" or more than two emoji.
[[nodiscard]] bool readsAsTryHard(const QString& text);
// More than three list lines, or more than four modal words ("always", "must", …).
[[nodiscard]] bool readsAsWallOfRules(const QString& text);

} // namespace quillmar::bots::BotSoul
