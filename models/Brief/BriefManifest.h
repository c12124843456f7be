#pragma once
// An episode of the daily brief as a worker hands it over: a chat artifact whose type names the
// manifest format and whose body holds a JSON object with a title, a headline and chapters,
// each with a title, a summary and spoken items. Reading is tolerant: missing keys are left
// out, texts are trimmed, and what cannot be used at all gives nothing. Pure functions; any
// thread.

#include "models/Brief/Brief.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillmar {

namespace BriefManifest {

inline constexpr qsizetype kMaxBytes = 262144;
inline constexpr int kMaxChapters = 16;
inline constexpr int kMaxItemsPerChapter = 16;
inline constexpr int kMaxTitleCharacters = 120;

// A decoded manifest: its display title (never empty) and the episode as a brief.
struct Decoded {
    QString title;
    Brief brief;

    [[nodiscard]] int chapterCount() const { return int(brief.chapters.size()); }
    // The words of the headline and of every chapter's summary and items (titles not counted).
    [[nodiscard]] int wordCount() const;
    // "# title", the headline when it says more, then each chapter as "## title", its summary
    // and its items as a list.
    [[nodiscard]] QString markdown() const;

    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Whether an artifact type names the format: trimmed and lower-cased, "brief-manifest@1" or
// "brief-manifest".
[[nodiscard]] bool isManifestType(const QString& type);

// The manifest in `text`: the span from its first "{" to its last "}" read as a JSON object;
// none when there is no such span, it is not a manifest or it has no usable chapter. `now` is
// the generation time when the manifest gives none.
[[nodiscard]] std::optional<Decoded> decode(const QString& text, const QDateTime& now);

} // namespace BriefManifest

} // namespace quillmar
