/*
 * Judges a persona text by fixed phrase lists and by counts of words, marks and lines, and turns
 * what it finds into advice. `review` trims the text once, stops when nothing is left, and then
 * runs the four `readsAs` checks on the same trimmed string; they do not depend on each other, so
 * one text can earn several findings. `message` is a separate step that maps a finding to its
 * sentence. Nothing is kept between calls.
 */
#include "QuillmarCore/Bots/PersonaReview.h"

#include "models/Coding/Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace quillmar::bots::BotSoul {

namespace {

// The phrase lists are searched as plain substrings of lower-cased text, so entries must be lower
// case, and "flatter" also finds "flattery". Each array size must equal its number of entries: a
// missing one would leave an empty view, which every string contains, and the phrase test would
// then pass for every text.
constexpr std::array<QStringView, 4> kGenericPhrases{u"helpful assistant", u"ai assistant", u"virtual assistant",
                                                     u"helpful ai"};
constexpr std::array<QStringView, 13> kAgreePhrases{
    u"always agree",   u"agree with",   u"never disagree", u"never contradict",     u"always positive",
    u"stay positive",  u"always upbeat", u"enthusiastic",  u"compliment",           u"flatter",
    u"make me feel",   u"supportive no matter",            u"never say no"};
constexpr std::array<QStringView, 12> kPersonalityPhrases{u"sassy",     u"quirky",        u"witty",      u"snarky",
                                                          u"sarcastic", u"uses emoji",    u"use emojis", u"lots of emoji",
                                                          u"pirate",    u"talks like",    u"speaks like", u"catchphrase"};
// Unlike the phrases above, these are matched with a space on both sides, so "must" is not found
// in "mustard".
constexpr std::array<QStringView, 6> kModalWords{u"always", u"never", u"must", u"do not", u"don't", u"should"};

// The drone limit fires at or below its value, the four after it fire only above theirs: nine
// words can still be a drone, while a third "!" or a fourth list line is one too many.
constexpr int kMaxDroneWords = 9;
constexpr int kMaxExclamations = 2;
constexpr int kMaxEmoji = 2;
constexpr int kMaxListLines = 3;
constexpr int kMaxModalWords = 4;

template <std::size_t N>
bool containsAny(const QString& lowered, const std::array<QStringView, N>& phrases)
{
    return std::any_of(phrases.cbegin(), phrases.cend(),
                       [&](QStringView phrase) { return lowered.contains(phrase); });
}

bool separatesWords(QChar c)
{
    return c.isSpace() || text::isLineBreak(c);
}

int wordCount(const QString& text)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool separator = separatesWords(c);
        // A word is counted at its first character, so a run of separators adds nothing and a text
        // that ends inside a word needs no closing step.
        if (!separator && !inWord)
            ++words;
        inWord = !separator;
    }
    return words;
}

bool holdsLineBreak(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return text::isLineBreak(c); });
}

bool isTerminator(QStringView character)
{
    return character == u"." || character == u"!" || character == u"?";
}

bool isWhitespaceCharacter(QStringView character)
{
    // Qt's white space holds every line-break character too.
    return QChar::isSpace(text::firstCodePoint(character));
}

int emojiCount(const QString& text)
{
    QString emoji;
    for (const char32_t scalar : text.toUcs4()) {
        // This property marks what is shown as emoji by default. Digits and "#" carry the wider
        // emoji property but not this one, so they are not counted.
        if (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION))
            emoji.append(QString::fromUcs4(&scalar, 1));
    }
    // The kept scalars are joined before counting so that an emoji and its skin tone count as one
    // character, not two.
    return static_cast<int>(text::characterCount(emoji));
}

bool isListLine(const QString& line)
{
    if (line.isEmpty())
        return false;
    if (line.startsWith(u'-') || line.startsWith(u'*') || line.startsWith(u'\u2022'))
        return true;
    // "2) Be brief" is a list line; "24 hours a day" is not, as neither mark with its space occurs
    // in it.
    return text::isNumber(text::firstCodePoint(line))
           && (line.contains(QStringView(u". ")) || line.contains(QStringView(u") ")));
}

// Occurrences of `word` between single spaces, none overlapping.
int modalOccurrences(const QString& padded, QStringView word)
{
    const QString needle = u' ' + word.toString() + u' ';
    int count = 0;
    for (qsizetype at = padded.indexOf(needle); at >= 0; at = padded.indexOf(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace

QString message(Finding finding)
{
    switch (finding) {
    case Finding::drone:
        return QStringLiteral("\"Helpful assistant\" is what every bot is by default. Say what THIS one does.");
    case Finding::sycophant:
        return QStringLiteral("Asking it to agree or stay upbeat makes it agree with wrong things. Say what it is "
                              "for; it will be civil on its own.");
    case Finding::tryHard:
        return QStringLiteral("A personality written in here reads as a costume by the third message. One or two "
                              "sentences of what it does wears better.");
    case Finding::wallOfRules:
        return QStringLiteral("This reads as a list of rules. A bot given twenty keeps one. Say what it is for and "
                              "leave the rules to it.");
    }
    // Reached only by a value without a case above; a new finding needs its own sentence there or
    // it gives an empty one.
    return {};
}

QList<Finding> review(const QString& text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return {};
    QList<Finding> findings;
    if (readsAsWallOfRules(trimmed))
        findings.append(Finding::wallOfRules);
    if (readsAsDrone(trimmed))
        findings.append(Finding::drone);
    if (readsAsSycophant(trimmed))
        findings.append(Finding::sycophant);
    if (readsAsTryHard(trimmed))
        findings.append(Finding::tryHard);
    return findings;
}

bool isOneSentence(const QString& text)
{
    return !holdsLineBreak(text) && sentenceBreaks(text) == 0;
}

int sentenceBreaks(const QString& text)
{
    const QList<QStringView> characters = text::characters(text);
    const qsizetype count = characters.size();
    int breaks = 0;
    // A break needs a mark, white space and a capital, so the last two characters cannot start
    // one.
    for (qsizetype i = 0; i + 2 < count; ++i) {
        if (!isTerminator(characters[i]))
            continue;
        qsizetype next = i + 1;
        while (next < count && isWhitespaceCharacter(characters[next]))
            ++next;
        // "Wait... Then go" counts once, as only the last dot has white space after it. "e.g.
        // litres" counts none, because the next letter is small.
        if (next > i + 1 && next < count && QChar::isUpper(text::firstCodePoint(characters[next])))
            ++breaks;
    }
    return breaks;
}

bool readsAsDrone(const QString& text)
{
    // The length limit lets a longer text use the same wording once it also says what the bot
    // does.
    return containsAny(text::lowercased(text), kGenericPhrases) && wordCount(text) <= kMaxDroneWords;
}

bool readsAsSycophant(const QString& text)
{
    return containsAny(text::lowercased(text), kAgreePhrases);
}

bool readsAsTryHard(const QString& text)
{
    if (containsAny(text::lowercased(text), kPersonalityPhrases))
        return true;
    return text.count(u'!') > kMaxExclamations || emojiCount(text) > kMaxEmoji;
}

bool readsAsWallOfRules(const QString& text)
{
    int listLines = 0;
    QString line;
    const auto endLine = [&] {
        if (!line.isEmpty() && isListLine(text::trimmedSpacesAndTabs(line)))
            ++listLines;
        line.clear();
    };
    for (const QChar c : text) {
        if (text::isLineBreak(c))
            endLine();
        else
            line.append(c);
    }
    // The last line has no break after it, so it is judged here.
    endLine();
    if (listLines > kMaxListLines)
        return true;

    // The added spaces let a modal word match at either end of the text. Each word is searched in
    // its own pass, so neighbours such as "must always" count as two.
    const QString padded = u' ' + text::lowercased(text) + u' ';
    int modals = 0;
    for (const QStringView word : kModalWords)
        modals += modalOccurrences(padded, word);
    return modals > kMaxModalWords;
}

} // namespace quillmar::bots::BotSoul
