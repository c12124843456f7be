// The built-in trigger sources: one descriptor per event type, in the order editors offer them.

#include "models/AutomationRules/AutomationSourceDescriptor.h"

namespace quillmar {

namespace {

using Kind = AutomationTargetInputKind;

// The example site of the web capture source's input.
constexpr QStringView kExampleSite = u"example.com";

// Describes the input for a watched folder. The drop zone is a fixed target with its own set of
// texts, offered beside a typed path.
AutomationTargetTextInput folderInput()
{
    // The values are filled by position, and they are all strings, so two in the wrong order would
    // still compile. The target `tossbin:` also stands in the folder entry's alias lists below and
    // in `Automation::tossbinTarget`; the copies must stay equal, or the drop zone loses its
    // wording.
    AutomationTargetSentinel dropZone{
        QStringLiteral("tossbin:"),
        QStringLiteral("Tossbin drop zone"),
        QStringLiteral("shippingbox"),
        QStringLiteral("A folder"),
        QStringLiteral("A folder on this computer"),
        QStringLiteral("folder"),
        QStringLiteral("Watch"),
        QStringLiteral("Runs when a file is dropped into Tossbin, from your phone or this computer."),
        QStringLiteral("Drop a file into Tossbin — from your phone or this computer — and the automation runs with it."),
    };
    // The fourth and the last value are optional. The channel and site inputs leave both out; only
    // a folder has a drop zone.
    return AutomationTargetTextInput{
        QStringLiteral("/home/you/Invoices"),
        QStringLiteral("Folder path on this computer. When a new file lands in this folder, the job runs with that file "
                       "attached."),
        QStringLiteral("The folder on this computer to watch. When a new file lands here, the automation runs with that "
                       "file."),
        QStringLiteral("/"),
        true,
        std::move(dropZone),
    };
}

AutomationTargetTextInput channelInput()
{
    return AutomationTargetTextInput{
        QStringLiteral("C0123456789"),
        QStringLiteral("Watches the channel from this computer using the Slack bot token in the Companion's Settings. "
                       "The bot must be in the channel."),
        QStringLiteral("The channel to watch. This computer must be connected to Slack."),
        std::nullopt,
        false,
        std::nullopt,
    };
}

AutomationTargetTextInput siteInput()
{
    // Held as a `QString` so that `+` can join it with the literals. Adjacent literals merge
    // before any `+` is applied, so the help text ends in `like *.example.com.` and the example
    // site is named in one place only.
    const QString site = kExampleSite.toString();
    return AutomationTargetTextInput{
        site + u" (optional)",
        u"Runs when you capture a page with the Quillmar extension. Name a site to fire only for that one, or leave it "
        u"blank for every capture. `www.` is ignored; use * for a wider match, like *."
            + site + u'.',
        u"The site to watch for, like " + site + u". Leave blank to run on every page you capture.",
        std::nullopt,
        false,
        std::nullopt,
    };
}

// The fields every entry shares a value for start from here.
AutomationSourceDescriptor entry(const char16_t* eventType, const char16_t* scheme, const char16_t* label,
                                 const char16_t* symbol, QStringList pickerPhrases, Kind inputKind,
                                 const char16_t* sentenceFragment)
{
    // Whatever is not set here keeps the descriptor's own default, and callers then switch on what
    // sets their source apart. These settings are mostly data for other code: the lookups below
    // read only `eventType`, `scheme`, `authorable` and `pollingBacked`. A `{target}` in the
    // sentence fragment is stored as it is.
    AutomationSourceDescriptor d;
    d.eventType = QString::fromUtf16(eventType);
    d.scheme = QString::fromUtf16(scheme);
    d.label = QString::fromUtf16(label);
    d.symbol = QString::fromUtf16(symbol);
    d.pickerPhrases = std::move(pickerPhrases);
    d.targetInputKind = std::move(inputKind);
    d.sentenceFragment = QString::fromUtf16(sentenceFragment);
    return d;
}

AutomationSourceDescriptor captureEntry(const char16_t* eventType, const char16_t* symbol, QStringList pickerPhrases,
                                        const char16_t* subChoice, const char16_t* sentenceFragment)
{
    // The photo, video and voice command entries share this scheme and label, so only the event
    // type and the sub-choice tell them apart. `{kind}` stays in the text as a placeholder.
    AutomationSourceDescriptor d = entry(
        eventType, u"capture://", u"Field capture", symbol, std::move(pickerPhrases),
        Kind::capturePack(QStringLiteral("Runs when a {kind} comes in from a Capture Pack, with the media attached. "
                                         "Set one up under Settings ▸ Field Capture.")),
        sentenceFragment);
    d.subChoiceLabel = QString::fromUtf16(subChoice);
    d.subChoicePrompt = QStringLiteral("Capture");
    // Worded to fit the fragment: the target `phone` reads as "a photo comes in from your phone
    // camera", and the fallback as "a photo comes in from the field".
    d.sentenceTargetAliases = {{QStringLiteral("meta"), QStringLiteral("your Meta glasses")},
                               {QStringLiteral("phone"), QStringLiteral("your phone camera")}};
    d.sentenceTargetFallback = QStringLiteral("the field");
    return d;
}

AutomationSourceDescriptor githubEntry(const char16_t* eventType, const char16_t* label, const char16_t* symbol,
                                       QStringList pickerPhrases, const char16_t* subChoice,
                                       const char16_t* sentenceFragment)
{
    AutomationSourceDescriptor d = entry(eventType, u"github://", label, symbol, std::move(pickerPhrases),
                                         Kind::text(AutomationTargetTextInput::repositoryInput()), sentenceFragment);
    d.subChoiceLabel = QString::fromUtf16(subChoice);
    d.subChoicePrompt = QStringLiteral("Fires on");
    d.showsTarget = true;
    d.sentenceShowsRawTarget = true;
    // A GitHub repository is named by its owner and its own name, as in `owner/name`, hence two
    // components.
    d.requiredPathComponents = 2;
    d.pollingBacked = true;
    // Names the variable only; the token's value is never part of the catalog.
    d.credentialEnvVars = {QStringLiteral("GITHUB_TOKEN")};
    return d;
}

// The order of the `append` calls matters beyond display: `forSource` returns the first entry
// whose scheme fits, so among entries with a common scheme the earliest one wins.
QList<AutomationSourceDescriptor> makeCatalog()
{
    QList<AutomationSourceDescriptor> list;

    AutomationSourceDescriptor schedule =
        entry(u"schedule.fired", u"schedule://", u"Schedule", u"clock",
              {QStringLiteral("Every day"), QStringLiteral("On a repeating timer")},
              Kind::schedule({AutomationScheduleControl::timeOfDay, AutomationScheduleControl::interval}), u"you tap Run");
    // Set for the schedule, webhook and manual entries, none of which asks the user to type a
    // target.
    schedule.targetIsAutomationID = true;
    schedule.isScheduleDriven = true;
    list.append(std::move(schedule));

    AutomationSourceDescriptor folder = entry(u"fs.file.added", u"fs://", u"Folder", u"folder",
                                              {QStringLiteral("When a file lands in a folder")}, Kind::text(folderInput()),
                                              u"a file lands in {target}");
    folder.showsTarget = true;
    // The list and the sentence need different wording for the same target: a bare "Tossbin drop
    // zone" or "folder" in a list, but "a file lands in the Tossbin drop zone" or "in a folder" in
    // running text.
    folder.listTargetAliases = {{QStringLiteral("tossbin:"), QStringLiteral("Tossbin drop zone")}};
    folder.listTargetFallback = QStringLiteral("folder");
    folder.sentenceTargetAliases = {{QStringLiteral("tossbin:"), QStringLiteral("the Tossbin drop zone")}};
    folder.sentenceTargetFallback = QStringLiteral("a folder");
    folder.sentenceShowsRawTarget = true;
    folder.trimsTrailingSlashes = true;
    folder.shortensPathTarget = true;
    folder.foldsConditionsIntoSentence = true;
    list.append(std::move(folder));

    list.append(githubEntry(u"github.pr.opened", u"GitHub PRs", u"arrow.triangle.pull",
                            {QStringLiteral("When a pull request opens on GitHub")}, u"Pull request opened",
                            u"a pull request opens in {target}"));
    // The empty phrase list is deliberate in a family of entries: the first one carries the picker
    // phrase, and the others are told apart by their sub-choice. The video and voice command
    // captures follow the same pattern.
    list.append(githubEntry(u"github.issue.opened", u"GitHub issues", u"exclamationmark.bubble", {}, u"Issue opened",
                            u"an issue opens in {target}"));

    AutomationSourceDescriptor slack = entry(u"slack.message", u"slack://", u"Slack",
                                             u"bubble.left.and.text.bubble.right.fill",
                                             {QStringLiteral("When a message posts in Slack")}, Kind::text(channelInput()),
                                             u"a message posts in {target}");
    slack.showsTarget = true;
    slack.sentenceShowsRawTarget = true;
    slack.trimsWhitespace = true;
    slack.pollingBacked = true;
    slack.credentialEnvVars = {QStringLiteral("SLACK_BOT_TOKEN")};
    list.append(std::move(slack));

    list.append(captureEntry(u"capture.photo", u"camera", {QStringLiteral("When a capture comes in from the field")},
                             u"Photo", u"a photo comes in from {target}"));
    list.append(captureEntry(u"capture.video", u"video", {}, u"Video", u"a video comes in from {target}"));
    list.append(captureEntry(u"capture.voice.command", u"waveform", {}, u"Voice command",
                             u"a voice command comes in from {target}"));

    AutomationSourceDescriptor email = entry(
        u"email.received", u"email://", u"Email", u"envelope.fill", {QStringLiteral("When an email arrives")},
        Kind::noTarget(QStringLiteral("Runs when a new email arrives. Connect the inbox once in the Companion's Settings "
                                      "→ Automation sources (IMAP host / user / app-password). Add conditions to match "
                                      "the sender or subject.")),
        u"an email arrives");
    email.trimsWhitespace = true;
    // The input kind asks for no target, so one is supplied here. `INBOX` is the name IMAP
    // reserves for a user's primary mailbox.
    email.defaultTarget = QStringLiteral("INBOX");
    email.pollingBacked = true;
    email.credentialEnvVars = {QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER"), QStringLiteral("IMAP_PASSWORD")};
    list.append(std::move(email));

    AutomationSourceDescriptor webhook = entry(
        u"webhook.received", u"webhook://", u"Webhook", u"link", {QStringLiteral("When a webhook arrives")},
        Kind::noTarget(QStringLiteral("An authenticated URL on this computer's gateway triggers this automation. The URL "
                                      "and token appear on this automation's detail page after you save.")),
        u"a webhook arrives");
    webhook.targetIsAutomationID = true;
    // Only this entry asks for a token; it is the one kept in `Trigger::webhookToken`.
    webhook.requiresWebhookToken = true;
    list.append(std::move(webhook));

    AutomationSourceDescriptor web = entry(u"browser.capture.received", u"web://", u"Web capture", u"safari",
                                           {QStringLiteral("When you capture a page in your browser")},
                                           Kind::text(siteInput()), u"you capture a page from {target}");
    web.showsTarget = true;
    // Used when the site is left blank, which the input allows: "you capture a page from your
    // browser". With a site given, the raw target takes its place, as in "from example.com".
    web.sentenceTargetFallback = QStringLiteral("your browser");
    web.sentenceShowsRawTarget = true;
    web.trimsWhitespace = true;
    list.append(std::move(web));

    AutomationSourceDescriptor manual =
        entry(u"manual.launch", u"manual://", u"Manual", u"hand.tap", {QStringLiteral("Only when I tap Run")},
              Kind::noTarget(QStringLiteral("Runs when you tap Run Now (or from the Watch).")), u"you tap Run");
    manual.targetIsAutomationID = true;
    list.append(std::move(manual));

    return list;
}

// Built once, on first use; a function-local static is safe when several threads ask together.
const QList<AutomationSourceDescriptor>& catalog()
{
    // The list is constant and lives until the program ends, so the references handed out by this
    // function stay valid for the lookups below.
    static const QList<AutomationSourceDescriptor> entries = makeCatalog();
    return entries;
}

} // namespace

// Returns a copy, which is cheap because `QList` shares its data until one side changes it. A
// caller may edit the result without touching the catalog.
QList<AutomationSourceDescriptor> AutomationSourceDescriptor::builtInSources() { return catalog(); }

QList<AutomationSourceDescriptor> AutomationSourceDescriptor::authorableSources()
{
    QList<AutomationSourceDescriptor> kept;
    for (const AutomationSourceDescriptor& d : catalog()) {
        // No entry above sets `authorable`, so the descriptor's default decides for all of them.
        // Catalog order is kept.
        if (d.authorable)
            kept.append(d);
    }
    return kept;
}

QList<AutomationSourceDescriptor> AutomationSourceDescriptor::pollingSources()
{
    QList<AutomationSourceDescriptor> kept;
    for (const AutomationSourceDescriptor& d : catalog()) {
        // The GitHub, Slack and email entries set this flag. The result is per event type, not per
        // service, so GitHub appears twice, once for pull requests and once for issues.
        if (d.pollingBacked)
            kept.append(d);
    }
    return kept;
}

std::optional<AutomationSourceDescriptor> AutomationSourceDescriptor::forEventType(const QString& eventType)
{
    for (const AutomationSourceDescriptor& d : catalog()) {
        // An exact, case-sensitive match. A trigger for every event type, written `*`, therefore
        // finds no descriptor, and callers have to handle the empty result.
        if (d.eventType == eventType)
            return d;
    }
    return std::nullopt;
}

std::optional<AutomationSourceDescriptor> AutomationSourceDescriptor::forSource(const std::optional<QString>& source)
{
    // No source at all gives the same answer as a source with an unknown scheme.
    if (!source)
        return std::nullopt;
    for (const AutomationSourceDescriptor& d : catalog()) {
        if (!d.scheme.isEmpty() && source->startsWith(d.scheme))
            return d;
    }
    return std::nullopt;
}

} // namespace quillmar
