// The cleaning rule and the escape-sequence readers, as tables of payloads, and the gate
// driven by a manual clock.

#include "adapters/Terminal/TerminalSignalGate.h"
#include "adapters/Terminal/TerminalSignalOSC.h"
#include "adapters/Terminal/TerminalSignalSanitizer.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::terminal::tests {
namespace {

using Sanitizer = TerminalSignalSanitizer;
using SanitizerState = Sanitizer::ProgressState;

// Payloads go through the sanitizer's readers and through TerminalSignalOSC, which turns what they
// find into signal kinds; the gate then decides which kinds pass. Cleaning comes first because the
// notification and folder readers build on it: their expected texts are already stripped,
// collapsed and cut. The length tests use repeated strings one step on either side of a limit,
// where an ellipsis takes up one of the allowed characters. Gate tests share a gate and a manual
// clock from their fixture, and the order of calls matters there, since each admitted signal
// changes what the gate remembers.
QString repeated(QStringView piece, qsizetype count)
{
    QString out;
    for (qsizetype i = 0; i < count; ++i)
        out += piece;
    return out;
}

// A removed sequence or control leaves a space behind, runs of spaces become one, and the ends are
// trimmed. Two sequences between "red" and "bold" therefore give one space, and words on both
// sides of a control do not run together.
TEST(TerminalSignalSanitizerTest, CleanRemovesSequencesAndControlsAndCollapsesSpaces)
{
    // The literal with "\x07" is split in two because a hex escape takes every hex digit after it
    // and would swallow the "b". A sequence that never ends removes the text up to the end. In ESC
    // "(Bb" just the ESC and the bracket go, which leaves "Bb". The no-break space is neither
    // collapsed nor replaced.
    const struct {
        QString text;
        QString cleaned;
    } cases[] = {
        {u"build \x1b[31mfailed"_qs, u"build failed"_qs},
        {u"red\x1b[31m\x1b[1mbold"_qs, u"red bold"_qs},
        {u"done\x1b"_qs, u"done"_qs},
        {u"title \x1b]0;never ends"_qs, u"title"_qs},
        {u"a\x1b]0;x\x07" u"b"_qs, u"a b"_qs},
        // An ESC inside a command is part of it; only ESC "\" ends it.
        {u"a\x1b]8;\x1bx;y\x1b\\b"_qs, u"a b"_qs},
        {u"a\x1b(Bb"_qs, u"a Bb"_qs},
        {u"a\x1b[12"_qs, u"a"_qs},
        {u"\tone\r\n two\n"_qs, u"one two"_qs},
        {u"\x01\x02\x1b\x7f\u0085"_qs, QString()},
        {u"  no\u00a0break  "_qs, u"no\u00a0break"_qs},
        {u"caf\u00e9 \U0001F600"_qs, u"caf\u00e9 \U0001F600"_qs},
        // The line and paragraph separators would break a one-line title; the bidirectional
        // controls would let a program show a reordered title.
        {u"line\u2028break\u2029end"_qs, u"line break end"_qs},
        {u"evil\u202Etxt.exe\u202C"_qs, u"evil txt.exe"_qs},
        {u"\u200Ea\u200Fb\u202Ac\u202Bd\u202De\u2066f\u2067g\u2068h\u2069"_qs, u"a b c d e f g h"_qs},
    };
    // The cap of 200 is far above every row, so cleaning alone accounts for the result.
    for (const auto& row : cases)
        EXPECT_EQ(Sanitizer::clean(row.text, 200), row.cleaned) << row.text.toStdString();
}

TEST(TerminalSignalSanitizerTest, CleanCapsInCharacters)
{
    // Exactly at the limit nothing is cut and no ellipsis is added.
    const QString exact = repeated(u"x", 200);
    EXPECT_EQ(Sanitizer::clean(exact, 200), exact);
    // One over: 199 letters and the ellipsis make 200, so the result never exceeds the cap.
    const QString over = repeated(u"x", 201);
    EXPECT_EQ(Sanitizer::clean(over, 200), repeated(u"x", 199) + u"\u2026"_qs);
    // Decomposed accents are one character each.
    const QString accents = repeated(u"e\u0301", 200);
    // These are 400 UTF-16 units but 200 characters, so a cap that counted units would cut the
    // text in half.
    EXPECT_EQ(Sanitizer::clean(accents, 200), accents);
    // One more letter makes 201 characters and forces a cut, after which the count is 200 again.
    EXPECT_EQ(text::characterCount(Sanitizer::clean(QString(accents + u"e"_qs), 200)), 200);
    // A cut never splits a scalar, even where Qt's grapheme finder puts a boundary inside a
    // surrogate pair (after U+0F88).
    EXPECT_EQ(Sanitizer::clean(u"ab\u0f88\U0001F600cd"_qs, 4), u"ab\u0f88\u2026"_qs);
    // One place more than above lets the emoji through with both halves of its pair, followed by
    // the ellipsis.
    EXPECT_EQ(Sanitizer::clean(u"ab\u0f88\U0001F600cd"_qs, 5), u"ab\u0f88\U0001F600\u2026"_qs);
    // A prepended mark joins the space after it into one character; a cut to one character
    // does not keep that space.
    EXPECT_EQ(Sanitizer::clean(u"\u0600 xy"_qs, 1), u"\u0600"_qs);
    // With room for a single character the text gets it and the ellipsis is left out; from two on
    // the ellipsis is there.
    EXPECT_EQ(Sanitizer::clean(u"abc"_qs, 1), u"a"_qs);
    EXPECT_EQ(Sanitizer::clean(u"abc"_qs, 2), u"a\u2026"_qs);
    // shortText has a fixed cap of 40: 39 letters and the ellipsis.
    EXPECT_EQ(Sanitizer::shortText(repeated(u"y", 50)), repeated(u"y", 39) + u"\u2026"_qs);
}

TEST(TerminalSignalSanitizerTest, ProgressReports)
{
    using P = Sanitizer::Progress;
    // The fields are "4", a state number and a percentage. State 1 without a percentage means 0,
    // while states 2 and 4 leave it empty, and 0 and 3 drop one that is given. The state is read
    // as a whole field, so "12" is not 1. A percentage that is no number, even by a leading blank,
    // voids the whole report, but a number out of range is clamped.
    const struct {
        QString payload;
        std::optional<P> progress;
    } cases[] = {
        {u"4;1"_qs, P{SanitizerState::set, 0}},
        {u"4;1;"_qs, P{SanitizerState::set, 0}},
        {u"4;1;150"_qs, P{SanitizerState::set, 100}},
        {u"4;1;-5"_qs, P{SanitizerState::set, 0}},
        {u"4;1;+42;ignored"_qs, P{SanitizerState::set, 42}},
        {u"4;3;40"_qs, P{SanitizerState::indeterminate, std::nullopt}},
        {u"4;0;70"_qs, P{SanitizerState::remove, std::nullopt}},
        {u"4;2"_qs, P{SanitizerState::error, std::nullopt}},
        {u"4;2;30"_qs, P{SanitizerState::error, 30}},
        {u"4;4;55"_qs, P{SanitizerState::pause, 55}},
        {u"4;7"_qs, std::nullopt},
        {u"4;12"_qs, std::nullopt},
        {u"4;1;x"_qs, std::nullopt},
        {u"4;1; 5"_qs, std::nullopt},
        // Past 64 bits is no number, not a wrapped one.
        {u"4;1;99999999999999999999"_qs, std::nullopt},
        {u"4"_qs, std::nullopt},
        {u"5;1"_qs, std::nullopt},
        {u"4;"_qs, std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Sanitizer::progressReport(row.payload), row.progress) << row.payload.toStdString();
}

TEST(TerminalSignalSanitizerTest, Osc9IsProgressOrANotificationOfTheWholePayload)
{
    using N = TerminalSignal::Notification;
    // A payload that is no valid progress report falls through and becomes the body of a
    // notification, with its "4;" kept: "4;7" is shown as "4;7". Notifications of this form have
    // no title. Text that cleans down to nothing gives no signal at all.
    const struct {
        QString payload;
        std::optional<TerminalSignal::Kind> kind;
    } cases[] = {
        {u"4;1;50"_qs, TerminalSignal::Progress{TerminalSignal::ProgressState::normal, 50}},
        {u"4;0"_qs, TerminalSignal::Progress{TerminalSignal::ProgressState::clear, std::nullopt}},
        {u"4;2;5"_qs, TerminalSignal::Progress{TerminalSignal::ProgressState::error, 5}},
        {u"4;3"_qs, TerminalSignal::Progress{TerminalSignal::ProgressState::indeterminate, std::nullopt}},
        {u"4;4"_qs, TerminalSignal::Progress{TerminalSignal::ProgressState::paused, std::nullopt}},
        {u"4;7"_qs, N{QString(), u"4;7"_qs}},
        {u"4;12"_qs, N{QString(), u"4;12"_qs}},
        {u"4;1;x"_qs, N{QString(), u"4;1;x"_qs}},
        {u"Build \x1b[32mdone\x1b[0m"_qs, N{QString(), u"Build done"_qs}},
        {u"\x1b[0m\t"_qs, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TerminalSignalOSC::kindFromOSC9(row.payload), row.kind) << row.payload.toStdString();
    // The notification reader itself turns down a valid progress report, so calling it directly
    // cannot show one as text.
    EXPECT_FALSE(Sanitizer::osc9Notification(u"4;1"_qs));
    // size() counts UTF-16 units, which here equals characters: 199 letters and an ellipsis of one
    // unit.
    EXPECT_EQ(Sanitizer::osc9Notification(repeated(u"b", 300))->body.size(), 200);
}

TEST(TerminalSignalSanitizerTest, Osc777Notifications)
{
    using N = TerminalSignal::Notification;
    // The payload is split at its first two semicolons and later ones belong to the body, so "a;b;
    // c" stays whole. Both separators are required, and "notify" has to be in lower case. Either
    // part may be empty, but not both after cleaning.
    const struct {
        QString payload;
        std::optional<TerminalSignal::Kind> kind;
    } cases[] = {
        {u"notify;Build;All green"_qs, N{u"Build"_qs, u"All green"_qs}},
        {u"notify;Title;a;b; c"_qs, N{u"Title"_qs, u"a;b; c"_qs}},
        {u"notify;;only body"_qs, N{QString(), u"only body"_qs}},
        {u"notify;only title;"_qs, N{u"only title"_qs, QString()}},
        {u"notify;;"_qs, std::nullopt},
        {u"notify;\x1b[1m;\x07"_qs, std::nullopt},
        {u"notify;two pieces"_qs, std::nullopt},
        {u"Notify;a;b"_qs, std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TerminalSignalOSC::kindFromOSC777(row.payload), row.kind) << row.payload.toStdString();
    // A title of 90 letters is cut to 80 characters, 79 and the ellipsis.
    const auto long777 = Sanitizer::osc777Notification(QString(u"notify;"_qs + repeated(u"t", 90) + u";b"_qs));
    // Fatal because the title is read through the optional next.
    ASSERT_TRUE(long777);
    EXPECT_EQ(long777->title, repeated(u"t", 79) + u"\u2026"_qs);
}

TEST(TerminalSignalSanitizerTest, Osc7Folders)
{
    // A file URL loses its host and has its escapes decoded; a plain path is taken when it starts
    // with a slash. The byte FF is not UTF-8, so that path keeps its "%FF" as text. Paths are
    // cleaned like other text, which is why a colour sequence inside one becomes a space.
    const struct {
        QString payload;
        std::optional<QString> path;
    } cases[] = {
        {u"file://mac.local/Users/me/My%20Project"_qs, u"/Users/me/My Project"_qs},
        {u"FILE:///tmp/x"_qs, u"/tmp/x"_qs},
        {u"  /plain/path\n"_qs, u"/plain/path"_qs},
        {u"/with space/dir"_qs, u"/with space/dir"_qs},
        {u"file:///caf%C3%A9"_qs, u"/caf\u00e9"_qs},
        // Invalid escapes stay as they were.
        {u"/tmp/100%zz"_qs, u"/tmp/100%zz"_qs},
        {u"file:///a%FF"_qs, u"/a%FF"_qs},
        {u"/a\x1b[31m/b"_qs, u"/a /b"_qs},
        {u"ssh://host/home/me"_qs, std::nullopt},
        {u"relative/dir"_qs, std::nullopt},
        {u"file:relative"_qs, std::nullopt},
        {u"   "_qs, std::nullopt},
    };
    // Every row runs the reader and the function that wraps it, so the two cannot drift apart
    // unnoticed.
    for (const auto& row : cases) {
        const auto kind = TerminalSignalOSC::kindFromOSC7(row.payload);
        EXPECT_EQ(Sanitizer::directory(row.payload), row.path) << row.payload.toStdString();
        EXPECT_EQ(kind.has_value(), row.path.has_value());
        // Either side may be empty if a check above has failed, and dereferencing it then would be
        // undefined.
        if (kind && row.path) {
            EXPECT_EQ(std::get<TerminalSignal::WorkingDirectory>(*kind).path, *row.path);
        }
    }
    // The input has 201 characters; folders are capped at 120.
    EXPECT_EQ(text::characterCount(*Sanitizer::directory(QString(u"/"_qs + repeated(u"d", 200)))), 120);
}

TEST(TerminalSignalSanitizerTest, ClipboardRequests)
{
    using W = Sanitizer::ClipboardWrite;
    // What follows the first semicolon is Base64 in groups of four. "aGVsbG8=" is two groups,
    // which is six bytes less one of padding, the five of "hello". The inner line break is skipped
    // before the groups are counted. A lone "?" asks to read the clipboard and carries no text.
    const struct {
        QString payload;
        std::optional<Sanitizer::ClipboardRequest> request;
    } cases[] = {
        {u"c;?"_qs, Sanitizer::ClipboardReadRequest{}},
        {u"c;aGVsbG8="_qs, W{u"hello"_qs}},
        // Characters outside the alphabet are skipped; the selection letters are not looked at.
        {u"pq;aGVs\nbG8=\r"_qs, W{u"hello"_qs}},
        {u";4pyTIGRvbmU="_qs, W{u"\u2713 done"_qs}},
        {u"c;"_qs, std::nullopt},
        {u"no separator"_qs, std::nullopt},
        {u"c;/w=="_qs, std::nullopt},         // 0xFF is not UTF-8
        {u"c;aGVsbG8"_qs, std::nullopt},      // not whole groups
        {u"c;aG=VsbG8="_qs, std::nullopt},    // padding inside
        {u"c;===="_qs, std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Sanitizer::clipboard(row.payload), row.request) << row.payload.toStdString();

    // The limit applies to the decoded bytes, not to the payload: 65536 bytes take 87384
    // characters of Base64 and are accepted.
    const QByteArray limit(65536, 'a');
    EXPECT_EQ(Sanitizer::clipboard(QString(u"c;"_qs + QString::fromLatin1(limit.toBase64()))),
              Sanitizer::ClipboardRequest(W{QString::fromLatin1(limit)}));
    const QByteArray over(65537, 'a');
    EXPECT_FALSE(Sanitizer::clipboard(QString(u"c;"_qs + QString::fromLatin1(over.toBase64()))));
    // clipboardText keeps the same limit when it is handed bytes directly, and an empty text is
    // refused as well.
    EXPECT_FALSE(Sanitizer::clipboardText(over));
    EXPECT_FALSE(Sanitizer::clipboardText(QByteArray()));
    // The clipboard text is not cleaned.
    EXPECT_EQ(Sanitizer::clipboardText("a\tb\n"), u"a\tb\n"_qs);
}

TEST(TerminalSignalSanitizerTest, LinksAndShortenedPaths)
{
    // A link needs the http or https scheme, in any case, and a host. Blanks around it are
    // trimmed, but a control character inside refuses the link and is not cleaned away, since
    // removing it would yield a different address.
    const struct {
        QString text;
        bool isLink;
    } links[] = {
        {u"https://example.com/a?b=c"_qs, true},
        {u"  HTTP://Example.com  "_qs, true},
        {u"ftp://example.com/file"_qs, false},
        {u"http://"_qs, false},
        {u"http:no-host"_qs, false},
        {u"https://example.com/a\nb"_qs, false},
        {u"https://exa\u007fmple.com"_qs, false},
        {u"example.com"_qs, false},
        {QString(), false},
    };
    for (const auto& row : links)
        EXPECT_EQ(Sanitizer::link(row.text).has_value(), row.isLink) << row.text.toStdString();
    EXPECT_EQ(Sanitizer::link(u"https://example.com/x"_qs)->host(), u"example.com"_qs);

    // The last two parts are kept behind an ellipsis.
    EXPECT_EQ(Sanitizer::shortenedPath(u"a/b/c"_qs), u"\u2026/b/c"_qs);
    // The closing slash does not count as a part and is dropped.
    EXPECT_EQ(Sanitizer::shortenedPath(u"/Users/me/src/quillmar/"_qs), u"\u2026/src/quillmar"_qs);
    // Empty parts are not counted either, so this has two and comes back exactly as given, double
    // slash included.
    EXPECT_EQ(Sanitizer::shortenedPath(u"/a//b"_qs), u"/a//b"_qs);
    EXPECT_EQ(Sanitizer::shortenedPath(u"a/b"_qs), u"a/b"_qs);
}

TEST(TerminalSignalOSCTest, ProgressParsedByTheEmulator)
{
    using P = TerminalSignal::Progress;
    using S = TerminalSignal::ProgressState;
    // This entry takes numbers that are already parsed, but clamps them as the payload reader
    // does.
    EXPECT_EQ(TerminalSignalOSC::kindFromProgress(1, 250), TerminalSignal::Kind(P{S::normal, 100}));
    // Here the number survives a clear, whereas the payload "4;0;70" loses it.
    EXPECT_EQ(TerminalSignalOSC::kindFromProgress(0, 30), TerminalSignal::Kind(P{S::clear, 30}));
    EXPECT_EQ(TerminalSignalOSC::kindFromProgress(4, std::nullopt), TerminalSignal::Kind(P{S::paused, std::nullopt}));
    // An unknown state gives no signal; with no payload text at hand there is nothing to show as a
    // notification.
    EXPECT_FALSE(TerminalSignalOSC::kindFromProgress(5, 10));
}

class TerminalSignalGateTest : public ::testing::Test {
protected:
    // Passes the fixture's clock, so time stands still between calls unless the test advances it.
    // The gate also accepts a plain duration, which the tests with a gate of their own use.
    bool admit(const TerminalSignal::Kind& kind) { return gate.admit(kind, clock); }

    ManualClock clock;
    TerminalSignalGate gate;
    // The same notification is sent again and again: repeats are judged by time and not by
    // content, unlike progress and folders.
    const TerminalSignal::Kind note = TerminalSignal::Notification{u"t"_qs, u"b"_qs};
};

TEST_F(TerminalSignalGateTest, NotificationsAtMostOnceEveryFiveSecondsFromTheLastAdmitted)
{
    EXPECT_TRUE(admit(note));
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_FALSE(admit(note));
    EXPECT_EQ(gate.droppedNotifications, 1);
    // Brings the time since the admitted one to exactly 5000 milliseconds, so the end of the
    // window already admits.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(admit(note));

    // One a second: refused ones do not extend the window, so one in five passes.
    TerminalSignalGate steady;
    int passed = 0;
    // Seconds 0, 5, 10 and 15 pass, which makes 4 admitted and 16 dropped. If a refused one
    // restarted the window, only the first would pass.
    for (int second = 0; second < 20; ++second)
        passed += steady.admit(note, std::chrono::seconds(second)) ? 1 : 0;
    EXPECT_EQ(passed, 4);
    EXPECT_EQ(steady.droppedNotifications, 16);

    // An arrival before the last admitted one is admitted.
    TerminalSignalGate back;
    EXPECT_TRUE(back.admit(note, std::chrono::seconds(100)));
    EXPECT_TRUE(back.admit(note, std::chrono::seconds(99)));
}

TEST_F(TerminalSignalGateTest, WallClockChangesDoNotMoveTheWindow)
{
    EXPECT_TRUE(admit(note));
    // set() changes the wall time alone. A gate that measured by it would see an hour gone by and
    // admit.
    clock.set(clock.now().addingSeconds(3600));
    EXPECT_FALSE(admit(note));
    // Now an hour before the start. By wall time this would be an arrival before the last admitted
    // one, which the gate lets through.
    clock.set(clock.now().addingSeconds(-7200));
    EXPECT_FALSE(admit(note));
    // Moves the clock the gate measures by, so the window ends here whatever the wall time says.
    clock.advanceSeconds(5);
    EXPECT_TRUE(admit(note));
    EXPECT_EQ(gate.droppedNotifications, 2);
}

TEST_F(TerminalSignalGateTest, ProgressAndFoldersPassOnlyWhenTheyChange)
{
    using P = TerminalSignal::Progress;
    using S = TerminalSignal::ProgressState;
    const TerminalSignal::Kind half = P{S::normal, 50};
    EXPECT_TRUE(admit(half));
    EXPECT_FALSE(admit(half));
    EXPECT_TRUE(admit(P{S::normal, 60}));
    // The comparison is with the last admitted value alone, so 50 passes again once 60 has come
    // between.
    EXPECT_TRUE(admit(half));
    // The number is unchanged, but a different state is a change too.
    EXPECT_TRUE(admit(P{S::paused, 50}));
    EXPECT_TRUE(admit(P{S::clear, std::nullopt}));
    EXPECT_FALSE(admit(P{S::clear, std::nullopt}));

    const TerminalSignal::Kind home = TerminalSignal::WorkingDirectory{u"/home/me"_qs};
    EXPECT_TRUE(admit(home));
    EXPECT_FALSE(admit(home));
    EXPECT_TRUE(admit(TerminalSignal::WorkingDirectory{u"/tmp"_qs}));
    EXPECT_TRUE(admit(home));

    // Unsupported kinds are refused even the first time.
    EXPECT_FALSE(admit(TerminalSignal::Unsupported{u"bell"_qs}));
    // The counter is for notifications; the refused progress, folders and unsupported kind above
    // leave it at zero.
    EXPECT_EQ(gate.droppedNotifications, 0);
}

TEST_F(TerminalSignalGateTest, KindsDoNotAffectOneAnother)
{
    const TerminalSignal::Kind progress = TerminalSignal::Progress{TerminalSignal::ProgressState::normal, 10};
    const TerminalSignal::Kind folder = TerminalSignal::WorkingDirectory{u"/x"_qs};
    EXPECT_TRUE(admit(progress));
    EXPECT_TRUE(admit(folder));
    EXPECT_TRUE(admit(note));
    // Sent between the first round and the repeats, to show that a refused kind does not clear
    // what the gate remembers.
    EXPECT_FALSE(admit(TerminalSignal::Unsupported{u"x"_qs}));
    // Still remembered, and the notification window still runs.
    EXPECT_FALSE(admit(progress));
    EXPECT_FALSE(admit(folder));
    EXPECT_FALSE(admit(note));
    // The refused repeats left the stored values as they were.
    EXPECT_EQ(gate.lastProgress, progress);
    EXPECT_EQ(gate.lastDirectory, u"/x"_qs);
}

} // namespace
} // namespace quillmar::terminal::tests
