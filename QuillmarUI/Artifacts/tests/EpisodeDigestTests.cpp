/*
 * Checks the reading of manifest artifacts from raw text to the summary shown for them. The
 * helpers build JSON with an exact word count, wrap it in an artifact or decode it directly, and
 * the tests compare the labels, the accepted types and the memory of earlier readings. The count
 * of decodes is shared by the whole process, so tests note its value first and compare
 * differences. For the same reason the memory test uses titles that no other test uses.
 */
#include "QuillmarUI/Artifacts/EpisodeDigest.h"

#include <gtest/gtest.h>

namespace quillmar::ui {
namespace {

// A manifest of `chapters` chapters and `words` words: the one-word headline and the rest shared
// among the chapters, each a one-word summary and items of at most 90 words (the reader's caps).
QString manifestJson(int chapters, int words)
{
    QString json = QStringLiteral("{\"title\":\"Episode\",\"headline\":\"Episode\",\"chapters\":[");
    // The headline takes one word of the total. The titles hold text too but don't count, as the
    // wordCount() check below confirms.
    const int rest = words - 1;
    for (int index = 0; index < chapters; ++index) {
        // The first chapter takes the remainder, so no word is lost: 1860 words in 3 chapters
        // leave 1859 to share, giving 621, 619 and 619.
        const int count = rest / chapters + (index == 0 ? rest % chapters : 0);
        QStringList items;
        // One word of the chapter's share is its summary. A share of 299 leaves 298, split into
        // items of 90, 90, 90 and 28; a share of 1 gives an empty list.
        for (int left = count - 1; left > 0; left -= 90)
            items.append(u'"' + QStringList(std::min(left, 90), QStringLiteral("w")).join(u' ') + u'"');
        if (index > 0)
            json += u',';
        json += QStringLiteral("{\"title\":\"C%1\",\"summary\":\"w\",\"items\":[%2]}").arg(index).arg(items.join(u','));
    }
    return json + QStringLiteral("]}");
}

ChatArtifact manifestArtifact(const QString& content, const QString& title = QStringLiteral("Tag title"))
{
    return {QStringLiteral("brief-manifest@1"), title, content};
}

BriefManifest::Decoded decoded(int chapters, int words)
{
    auto manifest = BriefManifest::decode(manifestJson(chapters, words), QDateTime::currentDateTimeUtc());
    // A fatal assertion can't be used in a function that returns a value, so a failed decode is
    // recorded here and an empty manifest lets the caller go on.
    EXPECT_TRUE(manifest);
    return manifest.value_or(BriefManifest::Decoded{});
}

TEST(EpisodeDigest, describesChaptersAndSpokenLength)
{
    struct Case {
        int chapters;
        int words;
        const char* summary;
    };
    // The figures fit rounding to the nearest minute at 155 words a minute, with one minute as the
    // least: 232 words are 1.497 minutes and give 1, 233 are 1.503 and give 2, and 1860 are
    // exactly 12.
    const Case cases[] = {
        {1, 300, "1 chapter \u00B7 about 2 min"},
        {3, 4, "3 chapters \u00B7 about 1 min"},
        {2, 232, "2 chapters \u00B7 about 1 min"},
        {2, 233, "2 chapters \u00B7 about 2 min"},
        {3, 1860, "3 chapters \u00B7 about 12 min"},
    };
    for (const Case& entry : cases) {
        const BriefManifest::Decoded manifest = decoded(entry.chapters, entry.words);
        // Guards the helper: a wrong word count would make the length below meaningless.
        ASSERT_EQ(manifest.wordCount(), entry.words);
        EXPECT_EQ(EpisodeDigest::summary(manifest), QString::fromUtf8(entry.summary)) << entry.words;
    }
    // An empty manifest still gets a full label: zero takes the plural, and the length doesn't
    // fall below one minute.
    BriefManifest::Decoded none;
    EXPECT_EQ(EpisodeDigest::chapterLabel(none), u"0 chapters");
    EXPECT_EQ(EpisodeDigest::lengthLabel(none), u"about 1 min");
    EXPECT_EQ(EpisodeDigest::unreadableMessage(), u"This artifact isn't a manifest we can read.");
}

TEST(EpisodeDigest, decodesOnlyManifestTypes)
{
    const QString json = manifestJson(1, 5);
    // Case and surrounding white space are ignored and the version may be left out, but another
    // version is refused.
    EXPECT_TRUE(EpisodeDigest::isManifest({QStringLiteral(" Brief-Manifest \n"), {}, {}}));
    EXPECT_FALSE(EpisodeDigest::isManifest({QStringLiteral("brief-manifest@2"), {}, {}}));
    const int before = EpisodeDigest::decodesForTesting();
    EXPECT_FALSE(EpisodeDigest::decoded({QStringLiteral("markdown"), QStringLiteral("not read"), json}));
    // The content here is a valid manifest, so an unchanged count shows that the type is checked
    // before the content is read.
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), before);
    // Text around the JSON object is tolerated; text without an object gives no manifest.
    EXPECT_TRUE(EpisodeDigest::decoded(manifestArtifact(QStringLiteral("Here:\n") + json + QStringLiteral("\nEnjoy"))));
    EXPECT_FALSE(EpisodeDigest::decoded(manifestArtifact(QStringLiteral("no object here"))));
}

TEST(EpisodeDigest, remembersTheLastTwelveArtifacts)
{
    const ChatArtifact first = manifestArtifact(manifestJson(1, 10), QStringLiteral("cache first"));
    const ChatArtifact broken = manifestArtifact(QStringLiteral("{ broken"), QStringLiteral("cache broken"));
    const int start = EpisodeDigest::decodesForTesting();
    ASSERT_TRUE(EpisodeDigest::manifest(first));
    ASSERT_TRUE(EpisodeDigest::manifest(first));
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), start + 1);
    // A failed reading is remembered too.
    EXPECT_FALSE(EpisodeDigest::manifest(broken));
    EXPECT_FALSE(EpisodeDigest::manifest(broken));
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), start + 2);
    // The same content under another title is another artifact.
    ASSERT_TRUE(EpisodeDigest::manifest(manifestArtifact(first.content, QStringLiteral("cache other title"))));
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), start + 3);
    // Nine more make twelve with the first: it is still kept; one more and it is read again.
    for (int index = 0; index < 9; ++index)
        (void)EpisodeDigest::manifest(manifestArtifact(QStringLiteral("{}"), QStringLiteral("cache filler %1").arg(index)));
    (void)EpisodeDigest::manifest(first);
    // Twelve readings so far: first, broken, the other title and nine fillers. Asking for the
    // first again adds none.
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), start + 12);
    (void)EpisodeDigest::manifest(manifestArtifact(QStringLiteral("{}"), QStringLiteral("cache filler last")));
    (void)EpisodeDigest::manifest(first);
    // The last filler is reading 13 and pushes the first out, so the first is read again as 14.
    // Being asked for just before didn't renew its place: dropping the least recently used would
    // have removed the broken one and left the count at 13.
    EXPECT_EQ(EpisodeDigest::decodesForTesting(), start + 14);
}

} // namespace
} // namespace quillmar::ui
