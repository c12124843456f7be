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

    // Qt 6.4 compares a QList<double> bit by bit, which would tell 0 from -0; the box is
    // compared by value, as every other number is.
    friend bool operator==(const Citation& a, const Citation& b);
    friend size_t qHash(const Citation& c, size_t seed = 0)
    {
        return hashing::recordHash(seed, c.document, c.page, c.qkfPage, c.quote, c.bbox, c.confidence);
    }
};

} // namespace quillmar
