/*
 * Exercises the task accessors that keep their values as text in one optional metadata map.
 * Setters write or remove an entry, getters read the text back and interpret it, and the map
 * itself disappears with its last entry. The tests build a task through one helper, then cover
 * runtime choice, suggestion lists and tracker references, the last two with their own parsing
 * rules.
 */
#include "models/Sessions/WorkTask.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// No argument leaves the map absent, which is a different state from passing an empty map.
WorkTask metadataTestTask(std::optional<StringMap> metadata = std::nullopt)
{
    WorkTask task;
    task.id = WorkTaskID::random();
    task.sessionID = WorkSessionID::random();
    task.metadata = std::move(metadata);
    return task;
}

} // namespace

TEST(SessionTaskMetadata, SettersNeverLeaveAnEmptyMap)
{
    WorkTask task = metadataTestTask(StringMap{{QStringLiteral("jobID"), QStringLiteral("j1")}});
    // Passing no value removes the entry. It was the only one, so the map goes too and the JSON
    // has no metadata member.
    task.setJobID(std::nullopt);
    EXPECT_FALSE(task.metadata.has_value());
    EXPECT_FALSE(toJson(task).toObject().contains(u"metadata"));

    // Removing from a task without a map must not create one.
    task.setJobID(std::nullopt);
    EXPECT_FALSE(task.metadata.has_value());
    // Empty text is a value, not a removal, so the map comes back with an empty entry.
    task.setJobID(QString());
    EXPECT_EQ(task.jobID(), QString());
    EXPECT_EQ(task.metadata, (StringMap{{QStringLiteral("jobID"), QString()}}));

    task.setContractID(QStringLiteral("c"));
    // Setters store text as given; surrounding spaces survive.
    task.setRuntimeNote(QStringLiteral(" spaced "));
    task.setTrackerRef(QStringLiteral("o/r#1"));
    EXPECT_EQ(task.contractID(), QStringLiteral("c"));
    EXPECT_EQ(task.runtimeNote(), QStringLiteral(" spaced "));
    EXPECT_EQ(task.metadataValue(QStringLiteral("trackerRef")), QStringLiteral("o/r#1"));

    // A map that arrives empty stays as it is until a setter touches it.
    WorkTask arrived = metadataTestTask(StringMap{});
    EXPECT_TRUE(arrived.metadata.has_value());
    arrived.setMetadata(QStringLiteral("absent"), std::nullopt);
    EXPECT_FALSE(arrived.metadata.has_value());
}

TEST(SessionTaskMetadata, MachineDrivenNeedsARunID)
{
    EXPECT_FALSE(metadataTestTask().isMachineDriven());
    // The entry must hold some text; its mere presence is not enough.
    EXPECT_FALSE(metadataTestTask(StringMap{{QStringLiteral("machineRunID"), QString()}}).isMachineDriven());
    EXPECT_TRUE(metadataTestTask(StringMap{{QStringLiteral("machineRunID"), QStringLiteral("r1")}}).isMachineDriven());
}

TEST(SessionTaskMetadata, RuntimePreferenceInShortForm)
{
    struct Case {
        const char* stored;
        RuntimePreference expected;
        bool pinned;
    };
    // Stored text is trimmed but matched by exact case, so " docker\t" is understood while
    // "Docker" falls back to automatic. "cloud:" with nothing after the colon equals plain cloud.
    // In these rows a runtime counts as pinned when it resolves to something other than automatic.
    const Case cases[] = {
        {" docker\t", RuntimePreference::dockerContainer(), true},
        {"Docker", RuntimePreference::automatic(), false},
        {"auto", RuntimePreference::automatic(), false},
        {"cloud:", RuntimePreference::cloud(), true},
        {"cloud:eu-1", RuntimePreference::cloud(QStringLiteral("eu-1")), true},
        {"mac", RuntimePreference::mac(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const WorkTask task = metadataTestTask(StringMap{{QStringLiteral("runtime"), QString::fromLatin1(c.stored)}});
        EXPECT_EQ(task.runtimePreference(), c.expected);
        EXPECT_EQ(task.hasPinnedRuntime(), c.pinned);
    }
    WorkTask task = metadataTestTask();
    EXPECT_EQ(task.runtimePreference(), RuntimePreference::automatic());
    EXPECT_FALSE(task.hasPinnedRuntime());
    // An empty cloud name is written without the colon, so both ways of saying plain cloud end up
    // as the same stored text.
    task.setRuntimePreference(RuntimePreference::cloud(QString()));
    EXPECT_EQ(task.metadataValue(QStringLiteral("runtime")), QStringLiteral("cloud"));
    task.setRuntimePreference(RuntimePreference::dockerContainer());
    EXPECT_EQ(task.metadataValue(QStringLiteral("runtime")), QStringLiteral("docker"));
    // Automatic is stored as the absence of the entry, which here empties and so removes the map.
    task.setRuntimePreference(RuntimePreference::automatic());
    EXPECT_FALSE(task.metadata.has_value());
}

TEST(SessionTaskMetadata, CaptureSuggestions)
{
    // Pieces are trimmed and blank ones dropped, so the six commas leave only three suggestions.
    WorkTask task = metadataTestTask(StringMap{{QStringLiteral("captureSuggestions"), QStringLiteral(" a ,\t, b\t,c,,")}});
    EXPECT_EQ(task.captureSuggestions(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    task.setCaptureSuggestions({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    EXPECT_EQ(task.metadataValue(QStringLiteral("captureSuggestions")), QStringLiteral("x,y,z"));
    // The comma is the separator in storage, so a suggestion that contains one reads back as two.
    task.setCaptureSuggestions({QStringLiteral("p,q")});
    EXPECT_EQ(task.captureSuggestions(), (QStringList{QStringLiteral("p"), QStringLiteral("q")}));
    task.setCaptureSuggestions({});
    EXPECT_FALSE(task.metadata.has_value());
}

TEST(SessionTaskMetadata, TrackerReferences)
{
    // The reference is the strict reading, slug and number. The label is what to display, and it
    // can exist where no reference does.
    struct Case {
        const char* stored;
        std::optional<TrackerReference> reference;
        std::optional<QString> label;
    };
    const auto ref = [](const char* slug, qint64 number) { return TrackerReference{QString::fromLatin1(slug), number}; };
    // A reference needs either a slug with exactly one slash before "#number", or a lower-case
    // http(s) link to an issue or pull request without a fragment; further path parts are ignored.
    // Signs are accepted, so "+9" gives 9 and "-3" stays negative. Without a reference the label
    // is the trailing "#number" if there is one, as in "fix #42", and otherwise the whole text.
    // Blank text has no label.
    const Case cases[] = {
        {"acme/widgets#12", ref("acme/widgets", 12), QStringLiteral("#12")},
        {" acme/widgets  #  12 ", ref("acme/widgets", 12), QStringLiteral("#12")},
        {"https://github.com/acme/widgets/pull/7", ref("acme/widgets", 7), QStringLiteral("#7")},
        {"https://github.com/acme/widgets/pull/7/files", ref("acme/widgets", 7), QStringLiteral("#7")},
        {"http://github.com/acme/widgets/issues/+9", ref("acme/widgets", 9), QStringLiteral("#9")},
        {"https://github.com/acme/widgets/issues/7#issuecomment-1", std::nullopt,
         QStringLiteral("https://github.com/acme/widgets/issues/7#issuecomment-1")},
        {"https://github.com/acme/widgets/issues/7#42", std::nullopt, QStringLiteral("#42")},
        {"https://github.com/acme/widgets/issues", std::nullopt, QStringLiteral("https://github.com/acme/widgets/issues")},
        {"HTTPS://github.com/acme/widgets/issues/7", std::nullopt, QStringLiteral("HTTPS://github.com/acme/widgets/issues/7")},
        {"fix #42", std::nullopt, QStringLiteral("#42")},
        {"a/b/c#3", std::nullopt, QStringLiteral("#3")},
        {"acme/widgets#-3", ref("acme/widgets", -3), QStringLiteral("#-3")},
        {"acme/widgets#0", ref("acme/widgets", 0), QStringLiteral("#0")},
        {"acme/widgets#1.5", std::nullopt, QStringLiteral("acme/widgets#1.5")},
        {"see #\xd9\xa4\xd9\xa2", std::nullopt, QStringLiteral("#\u0664\u0662")},
        {"no hash here", std::nullopt, QStringLiteral("no hash here")},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WorkTask task = metadataTestTask();
        task.setTrackerRef(QString::fromUtf8(c.stored));
        // This holds for the row of blanks too: presence is judged on the untrimmed text, and only
        // an absent or empty entry counts as none.
        EXPECT_TRUE(task.hasTrackerRef());
        EXPECT_EQ(task.trackerReference(), c.reference);
        EXPECT_EQ(task.trackerLabel(), c.label);
        if (c.reference) {
            // The canonical form is rebuilt from the parsed parts, so a pull request link ending
            // in /pull/7 comes out as acme/widgets#7.
            EXPECT_EQ(task.canonicalTrackerRef(), QString(c.reference->slug + u'#' + QString::number(c.reference->number)));
        } else {
            EXPECT_EQ(task.canonicalTrackerRef(), std::nullopt);
        }
    }

    WorkTask pull = metadataTestTask();
    pull.setTrackerRef(QStringLiteral("https://github.com/acme/widgets/pull/7"));
    // The reference keeps only slug and number, so a pull request link turns into an issues link.
    // A base address ending in a slash must not produce a double slash.
    EXPECT_EQ(pull.trackerURL(), QUrl(QStringLiteral("https://github.com/acme/widgets/issues/7")));
    EXPECT_EQ(pull.trackerURL(u"https://git.example.org/"), QUrl(QStringLiteral("https://git.example.org/acme/widgets/issues/7")));
    WorkTask spaced = metadataTestTask();
    // A space inside the slug is accepted by the reference but yields no link, so callers cannot
    // assume that one implies the other.
    spaced.setTrackerRef(QStringLiteral("my org/widgets#3"));
    EXPECT_TRUE(spaced.trackerReference().has_value());
    EXPECT_EQ(spaced.trackerURL(), std::nullopt);

    WorkTask none = metadataTestTask();
    EXPECT_FALSE(none.hasTrackerRef());
    EXPECT_EQ(none.trackerLabel(), std::nullopt);
    // Unlike jobID, whose empty text reads back as a value, an empty tracker entry counts as no
    // reference.
    none.setTrackerRef(QString());
    EXPECT_FALSE(none.hasTrackerRef());
}
