/*
 * Checks how `BotMentions::resolve` finds the bot addressed with "@" and what text remains for it.
 * The first table covers the choice of bot and the tidying of the text, the second the comparison
 * of names across case, accents and characters that fold to several letters. Both compare whole
 * `Resolution` values, so the bot and the remaining text must be right together.
 */
#include "QuillmarCore/Bots/BotMentions.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quillmar::bots {

namespace BotMentions {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// `Resolution`; elsewhere a failure would not use this form. The optional id is tested before it
// is read.
void PrintTo(const Resolution& resolution, std::ostream* out)
{
    *out << (resolution.botID ? resolution.botID->toStdString() : std::string("no bot")) << " with \""
         << resolution.text.toStdString() << '"';
}
} // namespace BotMentions

namespace {

// The id differs from the name, so a result that returned the name in place of the id would fail.
BotMention bot(const char* name)
{
    return {QStringLiteral("id-") + QString::fromUtf8(name), QString::fromUtf8(name)};
}

// Taking out a mention also takes one of the spaces around it, not all: "a @bob  b" has three left
// over and keeps two. Separators straight after the name go too, so "@bob: - do it" leaves "do
// it". When no bot is addressed the text must come back unchanged, outer spaces included, as the
// "@carol" row shows.
TEST(BotMentions, ResolvesTheNamedBotAndTidiesWhatIsLeft)
{
    // Bots are listed in both orders for "bob" and "bobby", so the longer name must win by its
    // length and not by its place in the list. In "@bobx and @bob" the first occurrence is glued
    // to another letter, and the later, clean one must not be used instead.
    const struct {
        const char* name;
        QString text;
        QList<BotMention> bots;
        std::optional<QString> botID;
        QString left;
    } cases[] = {
        {"name then a comma", QStringLiteral("@Bob, can you check the backups?"), {bot("bob")},
         QStringLiteral("id-bob"), QStringLiteral("can you check the backups?")},
        {"mention inside", QStringLiteral("hey @bob please look"), {bot("bob")}, QStringLiteral("id-bob"),
         QStringLiteral("hey please look")},
        {"three spaces become two", QStringLiteral("a @bob  b"), {bot("bob")}, QStringLiteral("id-bob"),
         QStringLiteral("a  b")},
        {"longer name first", QStringLiteral("@bobby run it"), {bot("bob"), bot("bobby")}, QStringLiteral("id-bobby"),
         QStringLiteral("run it")},
        {"longer name first, other order", QStringLiteral("@bobby run it"), {bot("bobby"), bot("bob")},
         QStringLiteral("id-bobby"), QStringLiteral("run it")},
        {"a name that is a prefix of another", QStringLiteral("@bo hi"), {bot("bob"), bot("bo")},
         QStringLiteral("id-bo"), QStringLiteral("hi")},
        {"glued after", QStringLiteral("ping @bobx"), {bot("bob")}, std::nullopt, QStringLiteral("ping @bobx")},
        {"only the first occurrence counts", QStringLiteral("@bobx and @bob"), {bot("bob")}, std::nullopt,
         QStringLiteral("@bobx and @bob")},
        {"glued before", QStringLiteral("bob@home"), {bot("home")}, std::nullopt, QStringLiteral("bob@home")},
        {"mention alone", QStringLiteral("@bob"), {bot("bob")}, QStringLiteral("id-bob"), QString()},
        {"separators after the name", QStringLiteral("@bob: - do it"), {bot("bob")}, QStringLiteral("id-bob"),
         QStringLiteral("do it")},
        {"a name with a space", QStringLiteral("@Fleet Doctor check disks"), {bot("fleet doctor")},
         QStringLiteral("id-fleet doctor"), QStringLiteral("check disks")},
        {"no @", QStringLiteral("bob, hello"), {bot("bob")}, std::nullopt, QStringLiteral("bob, hello")},
        {"@ alone", QStringLiteral("@"), {bot("bob")}, std::nullopt, QStringLiteral("@")},
        {"@@bot", QStringLiteral("@@bot"), {bot("bot")}, QStringLiteral("id-bot"), QStringLiteral("@")},
        {"two mentions, the longer name wins", QStringLiteral("@alice ask @bob"), {bot("bob"), bot("alice")},
         QStringLiteral("id-alice"), QStringLiteral("ask @bob")},
        {"no bots known", QStringLiteral("@bob hi"), {}, std::nullopt, QStringLiteral("@bob hi")},
        {"an empty name names nothing", QStringLiteral(" @ hi "), {bot("")}, std::nullopt, QStringLiteral(" @ hi ")},
        {"an unknown name goes to no bot, not the first", QStringLiteral("  @carol  hi"), {bot("bob"), bot("dave")},
         std::nullopt, QStringLiteral("  @carol  hi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BotMentions::resolve(c.text, c.bots), (BotMentions::Resolution{c.botID, c.left}));
    }
}

// The ligature U+FB01 is one character that folds to the two letters "fi". It must match "Finn" in
// either direction, yet a bot named "f" must not match, because the match would end halfway
// through that character.
TEST(BotMentions, NamesMatchIgnoringCaseAndDiacriticsOverWholeCharacters)
{
    const struct {
        const char* name;
        QString text;
        QString botName;
        std::optional<QString> left; // none: no bot addressed
    } cases[] = {
        {"capitals", QStringLiteral("@ZO\u00cb, hi"), QStringLiteral("Zo\u00eb"), QStringLiteral("hi")},
        {"no diacritic in the message", QStringLiteral("@zoe hi"), QStringLiteral("Zo\u00eb"), QStringLiteral("hi")},
        {"a decomposed diacritic", QStringLiteral("hi @Jose\u0301 there"), QStringLiteral("Jos\u00e9"),
         QStringLiteral("hi there")},
        {"a mark after the name goes with it", QStringLiteral("@bob\u0301 hi"), QStringLiteral("bob"),
         QStringLiteral("hi")},
        {"a fold that grows", QStringLiteral("@\uFB01nn go"), QStringLiteral("Finn"), QStringLiteral("go")},
        {"a fold that grows, in the name", QStringLiteral("@FINN go"), QStringLiteral("\uFB01nn"),
         QStringLiteral("go")},
        {"a match ending inside a character", QStringLiteral("@\uFB01nn go"), QStringLiteral("f"), std::nullopt},
        {"an emoji after the name", QStringLiteral("@bob\U0001F44D\U0001F3FD thanks"), QStringLiteral("bob"),
         QStringLiteral("\U0001F44D\U0001F3FD thanks")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One bot with a fixed id is enough here, since the rows vary only the spelling of the
        // name and the text.
        const BotMentions::Resolution resolved = BotMentions::resolve(c.text, {{QStringLiteral("the-bot"), c.botName}});
        if (c.left) {
            EXPECT_EQ(resolved, (BotMentions::Resolution{QStringLiteral("the-bot"), *c.left}));
        } else {
            // Without a match the message must come back exactly as it was given.
            EXPECT_EQ(resolved, (BotMentions::Resolution{std::nullopt, c.text}));
        }
    }
}

} // namespace
} // namespace quillmar::bots
