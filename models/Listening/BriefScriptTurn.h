#pragma once
// One line of a spoken brief, said by one voice. All four keys are required in its JSON form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>
#include <QStringList>
#include <QUuid>

namespace quillmar {

struct BriefScriptTurn {
    // Timelines and players refer to the line by it.
    QUuid id;
    // The name shown and used to choose a voice; may be empty while a script is assembled.
    QString speaker;
    // The words to be spoken, plain text.
    QString text;
    // The brief's reference tags the line speaks about; none for a lead-in or a total.
    QStringList referenceTokens;

    // The words of `text`, by the brief's word rule.
    [[nodiscard]] int wordCount() const;

    void encode(JsonObjectWriter& out) const;
    static BriefScriptTurn decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(BriefScriptTurn, id, speaker, text, referenceTokens)
};

} // namespace quillmar
