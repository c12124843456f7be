#pragma once
// One part of a live answer: words to say aloud, or a note to show.

#include "models/Coding/Hashing.h"

#include <QString>

#include <variant>

namespace quillmar::voice {

struct LiveAnswerPart {
    struct Say {
        QString text;
        QUILLMAR_RECORD_FIELDS(Say, text)
    };
    struct Note {
        QString text;
        QUILLMAR_RECORD_FIELDS(Note, text)
    };

    std::variant<Say, Note> part;

    [[nodiscard]] static LiveAnswerPart say(QString text) { return {Say{std::move(text)}}; }
    [[nodiscard]] static LiveAnswerPart note(QString text) { return {Note{std::move(text)}}; }
    [[nodiscard]] const QString& text() const
    {
        return std::visit([](const auto& value) -> const QString& { return value.text; }, part);
    }

    QUILLMAR_RECORD_FIELDS(LiveAnswerPart, part)
};

} // namespace quillmar::voice
