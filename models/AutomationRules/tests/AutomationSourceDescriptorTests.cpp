/*
 * Checks how trigger descriptors are read from JSON, how they turn source strings into targets and
 * back, and how they word themselves in lists and sentences. The rules are first tried on small
 * descriptors built by hand with few settings switched on, so a failure points at one rule; later
 * tests fetch the built-in descriptors by event type and check them as a catalog. Table rows run
 * in loops under a trace that names the failing row.
 */
#include "models/AutomationRules/AutomationSourceDescriptor.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonObject>


using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

// Fetches a built-in descriptor by its event type. A miss is recorded with ADD_FAILURE because the
// fatal assertions cannot be used in a function that returns a value; the empty descriptor then
// lets the test run on.
AutomationSourceDescriptor source(const char* eventType)
{
    const std::optional<AutomationSourceDescriptor> found = AutomationSourceDescriptor::forEventType(QString::fromUtf8(eventType));
    if (!found)
        ADD_FAILURE() << "no built-in source " << eventType;
    return found.value_or(AutomationSourceDescriptor{});
}

AutomationSourceDescriptor bare(QString scheme)
{
    // Sets the texts and the scheme and leaves the other settings at their defaults, so each test
    // switches on just the rules it examines. The label and the sentence come back in the expected
    // strings.
    AutomationSourceDescriptor d;
    d.eventType = QStringLiteral("test.event");
    d.scheme = std::move(scheme);
    d.label = QStringLiteral("Thing");
    d.sentenceFragment = QStringLiteral("a thing happens in {target}");
    return d;
}

QStringList eventTypes(const QList<AutomationSourceDescriptor>& list)
{
    QStringList types;
    for (const AutomationSourceDescriptor& d : list)
        types.append(d.eventType);
    return types;
}

// Stands for a source or target that is absent, as opposed to one that is present but empty.
const std::optional<QString> none;

} // namespace

TEST(AutomationSourceDescriptor, ReadingFillsMissingMembersAndRefusesWhatTheFormForbids)
{
    // Gives the five members needed for reading, one unknown member, which is ignored, and a null
    // `showsTarget`, which reads like a missing one and becomes false.
    const auto minimal = decodeJson<AutomationSourceDescriptor>(
        R"({"eventType":"e","scheme":"x://","label":"L","symbol":"s","sentenceFragment":"f","other":1,"showsTarget":null})");
    EXPECT_TRUE(minimal.authorable);
    EXPECT_FALSE(minimal.showsTarget);
    EXPECT_FALSE(minimal.takesTarget());
    EXPECT_EQ(minimal.targetInputKind, AutomationTargetInputKind::noTarget({}));
    EXPECT_EQ(minimal.requiredPathComponents, 0);
    // Absent optionals are left out; everything else is written.
    const QJsonObject written = parseJson(encodeJson(minimal)).toObject();
    // Counts the members written for an otherwise default descriptor, so a new member that is
    // written even at its default changes this number.
    EXPECT_EQ(written.size(), 22);
    EXPECT_FALSE(written.contains(u"defaultTarget"));

    // A text input from an empty object, written back with its four members only.
    const auto input = decodeJson<AutomationTargetTextInput>("{}");
    EXPECT_EQ(input, AutomationTargetTextInput{});
    EXPECT_EQ(encodeJson(input), QByteArray(R"({"allowsWhitespace":false,"formCaption":"","placeholder":"","stepCaption":""})"));

    struct Bad {
        const char* json;
        DecodingErrorKind kind;
    };
    const char* const base = R"("scheme":"x://","label":"L","symbol":"s","sentenceFragment":"f")";
    // A missing member and a null one are told apart by their error kinds. A fraction for a whole
    // number and a control name that is not known count as corrupted data, while text in place of
    // a truth value is a type mismatch.
    for (const Bad& c : {
             Bad{R"({"scheme":"x://","label":"L","symbol":"s","sentenceFragment":"f"})", DecodingErrorKind::keyNotFound},
             Bad{R"({"eventType":null,"scheme":"x://","label":"L","symbol":"s","sentenceFragment":"f"})",
                 DecodingErrorKind::valueNotFound},
             Bad{"{\"eventType\":\"e\",\"requiredPathComponents\":1.5,", DecodingErrorKind::dataCorrupted},
             Bad{"{\"eventType\":\"e\",\"authorable\":\"yes\",", DecodingErrorKind::typeMismatch},
             Bad{"{\"eventType\":\"e\",\"listTargetAliases\":{\"a\":1},", DecodingErrorKind::typeMismatch},
             Bad{"{\"eventType\":\"e\",\"targetInputKind\":{\"schedule\":{\"controls\":[\"weekly\"]}},",
                 DecodingErrorKind::dataCorrupted},
             Bad{"{\"eventType\":\"e\",\"targetInputKind\":{\"text\":{}},", DecodingErrorKind::keyNotFound},
         }) {
        QByteArray json(c.json);
        // Rows that stop after a comma are completed with the shared members and a closing brace,
        // which leaves the one bad member as the reason to fail. A row that already ends in a
        // brace is used as it stands.
        if (!json.endsWith('}'))
            json += QByteArray(base) + '}';
        SCOPED_TRACE(json.toStdString());
        EXPECT_THAT([&] { (void)decodeJson<AutomationSourceDescriptor>(json); }, ThrowsDecodingError(c.kind));
    }
    EXPECT_THAT([] { (void)decodeJson<AutomationTargetSentinel>(R"({"target":"t"})"); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(AutomationSourceDescriptor, AnInputKindNamesExactlyOneCase)
{
    // Two known cases in one object are refused, and so is an object with no known case. Both give
    // the same message, as {"other":1} counts as zero cases.
    EXPECT_THAT([] { (void)decodeJson<AutomationTargetInputKind>(R"({"text":{"input":{}},"schedule":{"controls":[]}})"); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, u"Invalid number of keys found, expected one."_s));
    EXPECT_THAT([] { (void)decodeJson<AutomationTargetInputKind>(R"({"other":1})"); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, u"Invalid number of keys found, expected one."_s));
    // An unknown key beside one known case is not counted, so this reads as that case.
    EXPECT_EQ(decodeJson<AutomationTargetInputKind>(R"({"capturePack":{"caption":"c"},"extra":true})"),
              AutomationTargetInputKind::capturePack(QStringLiteral("c")));
    EXPECT_EQ(automationScheduleControl(u"interval"), AutomationScheduleControl::interval);
    EXPECT_EQ(automationScheduleControl(u"Interval"), std::nullopt);
}

TEST(AutomationSourceDescriptor, NormalizingAndFormingSourceStrings)
{
    AutomationSourceDescriptor plain = bare(QStringLiteral("x://"));
    AutomationSourceDescriptor slashes = plain;
    slashes.trimsTrailingSlashes = true;
    AutomationSourceDescriptor twoParts = plain;
    twoParts.requiredPathComponents = 2;
    twoParts.defaultTarget = QStringLiteral("owner/repo");
    // Here the default also settles the spelling: " inbox\t" is trimmed, matches in any case and
    // comes back as "INBOX". Trimming takes spaces and tabs but leaves line breaks, so "a\n" stays
    // whole.
    AutomationSourceDescriptor mailbox = plain;
    mailbox.trimsWhitespace = true;
    mailbox.defaultTarget = QStringLiteral("INBOX");

    struct Case {
        const char* name;
        const AutomationSourceDescriptor* d;
        std::optional<QString> source;
        std::optional<QString> target;
    };
    const auto s = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    for (const Case& c : {
             Case{"absent, no default", &plain, none, none},
             Case{"another scheme, no default", &plain, s("y://a"), none},
             Case{"scheme alone, no rule", &plain, s("x://"), none},
             Case{"plain remainder", &plain, s("x://a b/"), s("a b/")},
             Case{"scheme is case-sensitive", &plain, s("X://a"), none},
             Case{"three trailing slashes", &slashes, s("x://name///"), s("name")},
             Case{"a lone slash stays", &slashes, s("x:///"), s("/")},
             Case{"a folder and all under it is the folder", &slashes, s("x:///in/**/"), s("/in")},
             Case{"the root and all under it", &slashes, s("x:///**"), s("/")},
             Case{"a star that is not all under it stays", &slashes, s("x:///in/*"), s("/in/*")},
             Case{"absent with a path rule gives the default", &twoParts, none, s("owner/repo")},
             Case{"scheme alone with a path rule", &twoParts, s("x://"), none},
             Case{"three components", &twoParts, s("x://a/b/c"), s("a/b")},
             Case{"doubled slash", &twoParts, s("x://a//b"), s("a/b")},
             Case{"one component", &twoParts, s("x://a"), none},
             Case{"default in any case", &mailbox, s("x:// inbox\t"), s("INBOX")},
             Case{"empty after trimming", &mailbox, s("x://  "), s("INBOX")},
             Case{"line breaks are not trimmed", &mailbox, s("x://a\n"), s("a\n")},
             Case{"another mailbox", &mailbox, s("x://Sent"), s("Sent")},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.d->normalizedTarget(c.source), c.target);
    }

    // A blank target falls back to the default, which is written in lower case in the source
    // string. The next expectation shows that normalizing restores "INBOX", so the change of case
    // is not lost on the way back.
    EXPECT_EQ(mailbox.canonicalSource(QStringLiteral("  "), QStringLiteral("id")), u"x://inbox"_s);
    EXPECT_EQ(mailbox.normalizedTarget(mailbox.canonicalSource({}, {})), u"INBOX"_s);
    // Both trailing slashes go before the scheme is put in front; the third slash in the result is
    // the path's own first one.
    EXPECT_EQ(slashes.canonicalSource(QStringLiteral("/a/b//"), {}), u"x:///a/b"_s);
    EXPECT_EQ(plain.canonicalSource({}, {}), u"x://"_s);
    AutomationSourceDescriptor byID = plain;
    // With this setting the automation's id is the target, and it wins even over a typed one.
    byID.targetIsAutomationID = true;
    EXPECT_EQ(byID.canonicalSource({}, QStringLiteral("A-1")), u"x://A-1"_s);
    EXPECT_EQ(byID.canonicalSource(QStringLiteral("typed"), QStringLiteral("A-1")), u"x://A-1"_s);
}

TEST(AutomationSourceDescriptor, ListLabelsAndSentences)
{
    // One descriptor is changed step by step, so later expectations rely on settings switched on
    // earlier and the blocks cannot be reordered freely.
    AutomationSourceDescriptor d = bare(QStringLiteral("x://"));
    d.listTargetAliases = {{QStringLiteral("special"), QStringLiteral("The special one")}};
    EXPECT_EQ(d.listLabel(u"x://special"_s), u"The special one"_s) << "an alias wins even without showsTarget";
    EXPECT_EQ(d.listLabel(u"x://other"_s), u"Thing"_s);
    d.showsTarget = true;
    // Shortening shows just the last path component, so "/home/you/Invoices" appears as
    // "Invoices".
    d.shortensPathTarget = true;
    EXPECT_EQ(d.listLabel(u"x:///home/you/Invoices"_s), u"Thing: Invoices"_s);
    EXPECT_EQ(d.listLabel(u"x://"_s), u"Thing"_s) << "no target, no fallback";
    // A fallback that is set but empty must act like none at all, without leaving a dangling ": "
    // after the label.
    d.listTargetFallback = QStringLiteral("");
    EXPECT_EQ(d.listLabel(u"x://"_s), u"Thing"_s) << "an empty shown target gives the bare label";
    d.listTargetFallback = QStringLiteral("folder");
    EXPECT_EQ(d.listLabel(u"x://"_s), u"Thing: folder"_s);

    // The source has the target "a/b", but sentences do not use it until raw targets are allowed.
    // The placeholder is filled with nothing, which leaves the space at the end.
    EXPECT_EQ(d.sentence(u"x://a/b"_s), u"a thing happens in "_s) << "no alias, no raw target, no fallback";
    d.sentenceShowsRawTarget = true;
    // Gives "b" and not "a/b" because path shortening is still on from the list checks above.
    EXPECT_EQ(d.sentence(u"x://a/b"_s), u"a thing happens in b"_s);
    d.sentenceTargetFallback = QStringLiteral("somewhere");
    EXPECT_EQ(d.sentence(none), u"a thing happens in somewhere"_s);
    // The alias is matched against the full target "a/b", not the shortened "b", and it fills both
    // placeholders.
    d.sentenceTargetAliases = {{QStringLiteral("a/b"), QStringLiteral("the pair")}};
    d.sentenceFragment = QStringLiteral("{target} and {target}");
    EXPECT_EQ(d.sentence(u"x://a/b"_s), u"the pair and the pair"_s);
    d.sentenceFragment = QStringLiteral("nothing to fill");
    EXPECT_EQ(d.sentence(u"x://a/b"_s), u"nothing to fill"_s);

    EXPECT_EQ(d.fillingKind(QStringLiteral("a {kind}, a {kind}")), u"a thing, a thing"_s);
    // Until now {kind} was filled from the label in lower case; once a sub-choice label is set,
    // that one is used instead.
    d.subChoiceLabel = QStringLiteral("Voice Command");
    EXPECT_EQ(d.fillingKind(QStringLiteral("a {kind}")), u"a voice command"_s);
    // A target made of slashes alone has no last component, so shortening returns it unchanged.
    EXPECT_EQ(AutomationSourceDescriptor::displayTarget(u"//"_s, true), u"//"_s);
    EXPECT_EQ(AutomationSourceDescriptor::displayTarget(none, false), none);
}

TEST(AutomationSourceDescriptor, TypedTargetsAndScheduleControls)
{
    AutomationSourceDescriptor repo = source("github.pr.opened");
    AutomationSourceDescriptor folder = source("fs.file.added");
    struct Case {
        const AutomationSourceDescriptor* d;
        const char* typed;
        bool accepted;
    };
    // Typed repositories are trimmed at the ends and then judged more strictly than in
    // normalizing: "a/b/c" and "a//b" are refused here, not reduced to "a/b". A folder may contain
    // spaces but must start with a slash, apart from the special target "tossbin:".
    for (const Case& c : {
             Case{&repo, "a/b", true},
             Case{&repo, "  a/b\n", true},
             Case{&repo, "a/b/", false},
             Case{&repo, "a//b", false},
             Case{&repo, "a/b/c", false},
             Case{&repo, "a b/c", false},
             Case{&repo, " \t ", false},
             Case{&folder, "/home/you/My Invoices", true},
             Case{&folder, "home/you", false},
             Case{&folder, "  tossbin: ", true},
             Case{&folder, "", false},
         }) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(c.d->acceptsTypedTarget(QString::fromUtf8(c.typed)), c.accepted);
    }
    // The mailbox has no path rule, so inner spaces and doubled slashes are accepted.
    EXPECT_TRUE(source("email.received").acceptsTypedTarget(QStringLiteral(" a b//c ")));

    const AutomationSourceDescriptor schedule = source("schedule.fired");
    // Controls are looked up by position. Position 1 is the last, so 2 and -1 both give nothing,
    // as does any position on a descriptor whose input is not a schedule, such as the repository
    // one.
    EXPECT_EQ(schedule.scheduleControl(1), AutomationScheduleControl::interval);
    EXPECT_EQ(schedule.scheduleControl(2), std::nullopt);
    EXPECT_EQ(schedule.scheduleControl(-1), std::nullopt);
    EXPECT_EQ(repo.scheduleControl(0), std::nullopt);
    EXPECT_EQ(repo.textInput(), AutomationTargetTextInput::repositoryInput());
    EXPECT_EQ(schedule.textInput(), std::nullopt);
}

TEST(AutomationSourceCatalog, EntriesLookupsAndSubsets)
{
    const QList<AutomationSourceDescriptor> all = AutomationSourceDescriptor::builtInSources();
    EXPECT_EQ(eventTypes(all),
              (QStringList{u"schedule.fired"_s, u"fs.file.added"_s, u"github.pr.opened"_s, u"github.issue.opened"_s, u"slack.message"_s,
                           u"capture.photo"_s, u"capture.video"_s, u"capture.voice.command"_s, u"email.received"_s,
                           u"webhook.received"_s, u"browser.capture.received"_s, u"manual.launch"_s}));
    // Holds as long as each built-in entry is authorable; adding one that is not makes this fail.
    EXPECT_EQ(AutomationSourceDescriptor::authorableSources(), all);
    EXPECT_EQ(eventTypes(AutomationSourceDescriptor::pollingSources()),
              (QStringList{u"github.pr.opened"_s, u"github.issue.opened"_s, u"slack.message"_s, u"email.received"_s}));

    for (const AutomationSourceDescriptor& d : all) {
        SCOPED_TRACE(d.eventType.toStdString());
        EXPECT_EQ(decodeJson<AutomationSourceDescriptor>(encodeJson(d)), d);
        // A typed target that meets the path rule comes back from its source string.
        const QString typed = d.requiredPathComponents == 2 ? u"owner/repo"_s : u"/srv/share/"_s;
        // An entry that uses its automation's id ignores typed text, and one without a target has
        // nothing to bring back, so neither can make the round trip.
        if (!d.targetIsAutomationID && d.takesTarget() && d.acceptsTypedTarget(typed)) {
            const AutomationSourceDescriptor* self = &d;
            QString cleaned = typed;
            // Cutting one character fits "/srv/share/", which ends in a single slash. The other
            // sample, "owner/repo", ends in none, so an entry with a two-part path that also
            // trimmed slashes would need a different expectation.
            if (self->trimsTrailingSlashes)
                cleaned.chop(1);
            EXPECT_EQ(d.normalizedTarget(d.canonicalSource(typed, {})), cleaned);
        }
    }

    // Turns a failed lookup into the word "none", so hits and misses can be compared as plain
    // strings.
    const auto forSource = [](const char* text) {
        const auto found = AutomationSourceDescriptor::forSource(QString::fromUtf8(text));
        return found ? found->eventType : u"none"_s;
    };
    EXPECT_EQ(forSource("github://o/r"), u"github.pr.opened"_s);
    EXPECT_EQ(forSource("capture://meta"), u"capture.photo"_s);
    EXPECT_EQ(forSource("fs://tossbin:"), u"fs.file.added"_s);
    EXPECT_EQ(forSource("webhook://id"), u"webhook.received"_s);
    EXPECT_EQ(forSource("web://example.com"), u"browser.capture.received"_s);
    // Schemes are matched with their case, and event types below are too, without trimming: a
    // leading space is enough to miss.
    EXPECT_EQ(forSource("GitHub://o/r"), u"none"_s);
    EXPECT_EQ(forSource("ftp://x"), u"none"_s);
    EXPECT_EQ(AutomationSourceDescriptor::forSource(none), std::nullopt);
    EXPECT_EQ(AutomationSourceDescriptor::forEventType(u"FS.FILE.ADDED"_s), std::nullopt);
    EXPECT_EQ(AutomationSourceDescriptor::forEventType(u" fs.file.added"_s), std::nullopt);
    EXPECT_EQ(AutomationSourceDescriptor::forEventType({}), std::nullopt);

    // Sub-choices include the entry that was asked and keep catalog order, so related entries
    // share one list. An entry that stands alone gives an empty list, not a list of itself.
    EXPECT_EQ(eventTypes(source("github.pr.opened").subChoices()), (QStringList{u"github.pr.opened"_s, u"github.issue.opened"_s}));
    EXPECT_EQ(eventTypes(source("capture.video").subChoices()),
              (QStringList{u"capture.photo"_s, u"capture.video"_s, u"capture.voice.command"_s}));
    EXPECT_TRUE(source("fs.file.added").subChoices().isEmpty());
}

TEST(AutomationSourceCatalog, HowTheBuiltInTriggersRead)
{
    const AutomationSourceDescriptor folder = source("fs.file.added");
    // The trailing slash is dropped before the last component is taken, otherwise the label would
    // have no folder name to show.
    EXPECT_EQ(folder.listLabel(u"fs:///home/you/Invoices/"_s), u"Folder: Invoices"_s);
    EXPECT_EQ(folder.listLabel(u"fs://tossbin:"_s), u"Tossbin drop zone"_s);
    EXPECT_EQ(folder.sentence(u"fs://tossbin:"_s), u"a file lands in the Tossbin drop zone"_s);
    // The scheme alone holds no target, so the sentence uses its fallback wording and still reads
    // as a whole.
    EXPECT_EQ(folder.sentence(u"fs://"_s), u"a file lands in a folder"_s);
    EXPECT_EQ(source("capture.photo").sentence(u"capture://meta"_s), u"a photo comes in from your Meta glasses"_s);
    EXPECT_EQ(source("capture.voice.command").sentence(u"capture://drone"_s), u"a voice command comes in from the field"_s);
    EXPECT_EQ(source("github.pr.opened").sentence(u"github://owner/repo"_s), u"a pull request opens in owner/repo"_s);
    EXPECT_EQ(source("browser.capture.received").sentence(u"web://"_s), u"you capture a page from your browser"_s);
    const AutomationSourceDescriptor email = source("email.received");
    EXPECT_EQ(email.normalizedTarget(u"email://"_s), u"INBOX"_s);
    // The sentence reads the same for a mailbox other than the default; its name is left out.
    EXPECT_EQ(email.sentence(u"email://Sent"_s), u"an email arrives"_s);
    // An absent source is worded as a start by hand.
    EXPECT_EQ(source("schedule.fired").sentence(none), u"you tap Run"_s);
    EXPECT_EQ(source("webhook.received").canonicalSource(u"typed"_s, u"A1"_s), u"webhook://A1"_s);

    const AutomationSourceDescriptor video = source("capture.video");
    // Yields null when the input kind holds another case, so the assertion after it must stop the
    // test before the caption is read.
    const auto* pack = std::get_if<AutomationTargetInputKind::CapturePack>(&video.targetInputKind.value);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(video.fillingKind(pack->caption),
              u"Runs when a video comes in from a Capture Pack, with the media attached. Set one up under Settings ▸ Field Capture."_s);
    EXPECT_EQ(source("capture.voice.command").fillingKind(u"{kind}"_s), u"voice command"_s);
    EXPECT_EQ(source("slack.message").credentialEnvVars, QStringList{u"SLACK_BOT_TOKEN"_s});
    EXPECT_EQ(email.credentialEnvVars, (QStringList{u"IMAP_HOST"_s, u"IMAP_USER"_s, u"IMAP_PASSWORD"_s}));
}
