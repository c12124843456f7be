// The two texts that ask a worker for an episode manifest. Both print the reader's caps from
// its own constants, so that what a worker is told is what the reader accepts.

#include "models/Brief/BriefManifest.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quillmar::BriefManifest {

namespace {

// Takes 64 bits so that both the int caps and the qsizetype byte limit pass through without
// narrowing.
QString number(qint64 value)
{
    return QString::number(value);
}

// The example object both texts show, with their own wording of the headline and chapter title.
QStringList exampleBlock(const char* headline, const char* chapterTitle)
{
    // One string per line, so a caller can append the block to its own lines and join once. The
    // keys are ones that `decodeObject` and `decodeChapter` look up, so renaming one there means
    // changing it here. Both arguments go between JSON quotes unescaped: a quote or backslash in
    // them would break the example's JSON. "kind" is left out, and a chapter without it reads as a
    // topic.
    return {
        QStringLiteral("<artifact type=\"") + QLatin1StringView(kArtifactType) +
            QStringLiteral("\" title=\"A short name for the episode\">"),
        QStringLiteral("{"),
        QStringLiteral("  \"title\": \"A short name for the episode\","),
        QStringLiteral("  \"headline\": \"") + QLatin1StringView(headline) + QStringLiteral("\","),
        QStringLiteral("  \"chapters\": ["),
        QStringLiteral("    {"),
        QStringLiteral("      \"title\": \"") + QLatin1StringView(chapterTitle) + QStringLiteral("\","),
        QStringLiteral("      \"summary\": \"One or two sentences leading the chapter.\","),
        QStringLiteral("      \"items\": [\"One point per line, as a complete spoken sentence.\"]"),
        QStringLiteral("    }"),
        QStringLiteral("  ]"),
        QStringLiteral("}"),
        QStringLiteral("</artifact>"),
    };
}

} // namespace

int researchWordTarget(std::optional<int> minutes)
{
    // Ten minutes at 155 words each, matching the "about 10 minutes" that `researchPrompt` prints
    // when no length is given.
    double words = 1550;
    if (minutes)
        words = *minutes < 4 ? 465 : double(std::min(*minutes, 40)) * kWordsPerMinute;
    // Rounds in units of a hundred: 1550 becomes 15.5, then 16, giving 1600; the 465 for short
    // lengths, zero and negatives included, gives 500; 20 minutes give 3100.
    return int(std::round(words / 100) * 100);
}

QString researchPrompt(const QString& topic, std::optional<int> minutes)
{
    // The length is printed as asked for, while the word count beside it has a floor: 2 minutes
    // are called "about 2 minutes" but ask for 500 words.
    const QString length =
        minutes ? QStringLiteral("about ") + number(*minutes) + QStringLiteral(" minutes") : QStringLiteral("about 10 minutes");
    QStringList lines{
        QStringLiteral("Research this topic and deliver it as a podcast episode: ") + topic,
        QString(),
        QStringLiteral("Length: ") + length + QStringLiteral(" of spoken audio \u2014 roughly ") +
            number(researchWordTarget(minutes)) + QStringLiteral(" words in total across all chapters."),
        QString(),
        QStringLiteral("Do the research first: find what is actually true and current, and prefer primary sources. "
                       "Then finish your turn with ONE artifact block, exactly this shape and nothing after it:"),
        QString(),
    };
    // Follows an empty string, which leaves a blank line between the announcement and the block.
    lines += exampleBlock("One sentence saying what this episode is about.", "What the chapter covers");
    // The item limits come from the reader's constants, 90 words and 16 items. "Under" asks for
    // slightly less than the reader takes, and the four to eight chapters are advice below its cap
    // of 16.
    lines += QStringList{
        QString(),
        QStringLiteral("Rules for the manifest:"),
        QStringLiteral("- It is READ ALOUD. Plain sentences, no markdown, no bullet characters, no headings inside the "
                       "text, no URLs spoken out, no code."),
        QStringLiteral("- Keep each item under ") + number(kMaxItemWords) + QStringLiteral(" words and each chapter under ") +
            number(kMaxItemsPerChapter) + QStringLiteral(" items. Four to eight chapters is a good episode."),
        QStringLiteral("- Say numbers the way a person says them."),
        QStringLiteral("- Never write a `#xxxxxxxx` tag \u2014 those belong to the user's own work and are stripped from "
                       "anything you send."),
        QStringLiteral("- Valid JSON. No comments, no trailing commas, no prose inside the artifact block."),
    };
    return lines.join(u'\n');
}

QString skillText()
{
    // The name and description stand in a front matter block between two "---" lines, which has to
    // open the document, so nothing may be put before it.
    QStringList lines{
        QStringLiteral("---"),
        QStringLiteral("name: audio-brief"),
        QStringLiteral("description: Deliver a finished piece of work as a chaptered audio episode the user can listen "
                       "to in Quillmar. Use when the user asked for a podcast, a briefing, a deep dive, a recap, or "
                       "\"read this to me\" \u2014 and whenever a job's own contract names an audio deliverable."),
        QStringLiteral("---"),
        QString(),
        QStringLiteral("# Audio brief (`") + QLatin1StringView(kArtifactType) + QStringLiteral("`)"),
        QString(),
        QStringLiteral("Quillmar's phone can SPEAK any artifact that follows this shape. It writes a two-host script "
                       "from your chapters, renders it in the voices the user chose, and gives them a chapter list, a "
                       "synced transcript, and an \"ask about this line\" button. You do not produce audio \u2014 you "
                       "produce the words."),
        QString(),
        QStringLiteral("## Emit exactly one block"),
        QString(),
        QStringLiteral("Finish your turn with:"),
        QString(),
    };
    // The same block as in the research prompt, so the two texts can't drift apart in the shape
    // they teach.
    lines += exampleBlock("One sentence saying what this is about.", "What this chapter covers");
    // The caps are printed from constants, so they follow the reader by themselves; `kMaxBytes /
    // 1024` prints 256. The kind names do not: they are typed out and must match the cases of
    // `BriefChapter::Kind`, since a name the enum lacks is read as a topic. The statement that a
    // manifest without chapter text is discarded rests on `decodeObject` returning nothing when
    // its chapter list stays empty, and the one about stripped tags on `cleaned`.
    lines += QStringList{
        QString(),
        QStringLiteral("`title`, `headline` and `summary` are optional; `chapters` is not, and a manifest with no "
                       "chapter that has any text in it is discarded."),
        QString(),
        QStringLiteral("## Rules"),
        QString(),
        QStringLiteral("- **It is read aloud.** Plain sentences only. No markdown, no bullet characters, no headings "
                       "inside the text, no code, no URLs spoken out, no emoji."),
        QStringLiteral("- **Length.** At most ") + number(kMaxChapters) + QStringLiteral(" chapters, at most ") +
            number(kMaxItemsPerChapter) + QStringLiteral(" items per chapter, at most ") + number(kMaxItemWords) +
            QStringLiteral(" words per item, at most ") + number(kMaxTotalWords) +
            QStringLiteral(" words in total. Anything past a cap is dropped silently \u2014 write inside them rather "
                           "than discovering where they are."),
        QStringLiteral("- **Numbers as spoken.** \"four dollars forty\", not \"$4.40\"."),
        QStringLiteral("- **No `#xxxxxxxx` tags.** Those are Quillmar's own citation tokens for the user's sessions and "
                       "workers. They are stripped from anything you write, and a tag you invent can never become a "
                       "link."),
        QStringLiteral("- **Valid JSON**, under ") + number(kMaxBytes / 1024) +
            QStringLiteral(" KB, with nothing after the closing tag."),
        QStringLiteral("- **One block per turn.** A second manifest in the same message is a second episode; emit it in "
                       "a second turn if you mean it."),
        QString(),
        QStringLiteral("## Chapters"),
        QString(),
        QStringLiteral("`kind` is optional and defaults to a plain topic chapter. Set it only when the chapter really "
                       "is one of Quillmar's own brief chapters (`needsAttention`, `yourDay`, `overnight`, `openWork`, "
                       "`progress`, `intelligence`, `recommendedAction`); anything else is read as a topic, which is "
                       "the right answer for research."),
    };
    // Empty strings in the list turn into blank lines; no newline follows the last line.
    return lines.join(u'\n');
}

} // namespace quillmar::BriefManifest
