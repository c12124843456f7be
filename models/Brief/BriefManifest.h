#pragma once
// An episode of the daily brief as a worker hands it over: a chat artifact whose type names the
// manifest format and whose body holds a JSON object with a title, a headline and chapters,
// each with a title, a kind, a summary and spoken items. Reading is tolerant and bounded: keys
// may be missing, texts are cleaned of reference tags and clipped to the caps below, and what
// cannot be used at all gives nothing. Also the two texts that ask a worker for such an
// episode, which print the same caps. Pure functions; any thread.

#include "models/Brief/Brief.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace quillmar {

namespace BriefManifest {

inline constexpr char kArtifactType[] = "brief-manifest@1";
// The largest body read.
inline constexpr qsizetype kMaxBytes = 262144;
// Chapter entries read, counted before any is discarded.
inline constexpr int kMaxChapters = 16;
// Item entries read per chapter, counted before any is skipped.
inline constexpr int kMaxItemsPerChapter = 16;
// Of the episode title and of each chapter title.
inline constexpr int kMaxTitleCharacters = 120;
inline constexpr int kMaxHeadlineWords = 60;
inline constexpr int kMaxSummaryWords = 140;
inline constexpr int kMaxItemWords = 90;
// Of all summaries and items together (titles and headline not counted).
inline constexpr int kMaxTotalWords = 6000;
// Spoken words a minute.
inline constexpr double kWordsPerMinute = 155;

// A decoded manifest: its display title (never empty) and the episode as a ready brief.
struct Decoded {
    QString title;
    Brief brief;

    [[nodiscard]] int chapterCount() const { return int(brief.chapters.size()); }
    // The words of the headline and of every chapter's summary and items (titles not counted).
    [[nodiscard]] int wordCount() const;
    // The spoken length at 155 words a minute.
    [[nodiscard]] double estimatedSeconds() const;
    // "# title", the headline when it says more, then each chapter as "## title", its summary
    // and its items as a list.
    [[nodiscard]] QString markdown() const;

    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Whether an artifact type names the format: trimmed and lower-cased, "brief-manifest@1" or
// "brief-manifest".
[[nodiscard]] bool acceptsType(const QString& type);
[[nodiscard]] inline bool isManifestType(const QString& type)
{
    return acceptsType(type);
}

// The manifest in `bytes`, one JSON object of at most 256 KiB; none when it is not one, names
// another format or has no chapter with any text. `now` is the generation time when the
// manifest gives none. The brief's id is derived from its display title and transcript, so the
// same manifest always gives the same id.
[[nodiscard]] std::optional<Decoded> decodeData(const QByteArray& bytes, const QDateTime& now);
// The manifest in the span of `text` from its first "{" to its last "}".
[[nodiscard]] std::optional<Decoded> decodeText(const QString& text, const QDateTime& now);
[[nodiscard]] inline std::optional<Decoded> decode(const QString& text, const QDateTime& now)
{
    return decodeText(text, now);
}
[[nodiscard]] std::optional<Brief> brief(const QByteArray& bytes, const QDateTime& now);

// The skill document "audio-brief" that teaches a worker to end a turn with one manifest.
[[nodiscard]] QString skillText();
// Asks a worker to research `topic` (inserted as it stands) and deliver it as an episode of
// about `minutes` minutes (10 when none).
[[nodiscard]] QString researchPrompt(const QString& topic, std::optional<int> minutes = std::nullopt);
// The words such an episode takes: 1550 without a length, 465 below 4 minutes, else 155 a
// minute up to 40 minutes; to the nearest hundred, halves up.
[[nodiscard]] int researchWordTarget(std::optional<int> minutes);

} // namespace BriefManifest

} // namespace quillmar
