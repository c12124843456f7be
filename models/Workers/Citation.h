#pragma once
// A source an answer rests on: a document, where in it, the quoted passage and how sure the
// producer is. Only `document` is required; a malformed optional member is dropped on
// decoding rather than failing the citation.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct Citation {
    QString document;
    std::optional<qint64> page;
    std::optional<QString> qkfPage;
    std::optional<QString> quote;
    // As the producer gives it; no length or order is enforced.
    std::optional<QList<double>> bbox;
    std::optional<double> confidence;

    // Tells citations apart in lists: "document#page#qkfPage", absent parts left empty.
    [[nodiscard]] QString id() const;

    void encode(JsonObjectWriter& out) const;
    static Citation decode(const JsonObjectReader& in);

    // The box is compared by value, as every other number is.
    [[nodiscard]] auto fields() const
    {
        return std::tuple<const QString&, const std::optional<qint64>&, const std::optional<QString>&,
                          const std::optional<QString>&, hashing::NumbersByValue, const std::optional<double>&>(
            document, page, qkfPage, quote, hashing::NumbersByValue{bbox}, confidence);
    }
    QUILLMAR_RECORD_EQUALITY(Citation)
};

} // namespace quillmar
