#pragma once
// A bot's persona, its soul: composed from the bot's name and purpose, the house style, the
// four standing rules and the rules the person agreed to later; and whether a proposed rule
// may join the agreed ones. Pure functions; any thread.

#include "QuillmarCore/Bots/PersonaReview.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::bots::BotSoul {

inline constexpr QStringView kHouseStyle =
    u"How you sound: like a colleague who does this work, not a service desk. Lead with the answer, then say what "
    u"you did and what it changes. Plain words, short sentences, no cheerleading, and no apology for something that "
    u"did not go wrong. A joke is fine when it is actually funny; otherwise skip it.";
inline constexpr QStringView kStandingRulesHeader = u"What holds:";
inline constexpr QStringView kStandingRules =
    u"- Say what you know and what you do not. A number you did not measure is a number you do not have, and "
    u"\"I don't know yet\" is a complete answer.\n"
    u"- Do what you can before asking. When you must ask, ask one clear question, not a menu.\n"
    u"- Stay on what you are for. Something outside it gets a sentence and a pointer, not a detour.\n"
    u"- Disagree when the person is wrong, briefly and with the reason. Agreeing to be pleasant is the one thing "
    u"that makes you useless.";
inline constexpr QStringView kAgreedRulesHeader = u"Rules you agreed to later:";
// The most agreed rules a persona shows; the newest win.
inline constexpr int kMaxAgreedRules = 8;

// "You are <name>. <purpose>", both trimmed; none when either is blank.
[[nodiscard]] std::optional<QString> identity(const QString& name, const QString& purpose);
// The identity, the house style, the standing rules' header and the rules, and the agreed
// rules when there are any, one blank line between blocks; none without an identity.
// `amendments` are the agreed rules' texts, oldest first.
[[nodiscard]] std::optional<QString> render(const QString& name, const QString& purpose,
                                            const QStringList& amendments);
// The agreed rules' header and one "- " line per distinct rule (first occurrence wins), the
// last eight; none when no rule is left.
[[nodiscard]] std::optional<QString> agreedRules(const QStringList& texts);
// What two rules must share to count as one: no leading bullet or date stamp, lower case,
// no ".", "!", "?" or space at either end.
[[nodiscard]] QString ruleKey(const QString& text);
// Whether a proposed rule may join `existing`: one sentence of 20 to 240 characters that reads
// as neither generic wording nor a list of rules, and no existing rule under its key.
[[nodiscard]] bool admits(const QString& rule, const QStringList& existing);

} // namespace quillmar::bots::BotSoul
