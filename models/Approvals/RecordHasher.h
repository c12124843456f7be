#pragma once
// Equality and hashing shared by the approval and policy records. Texts compare under
// Unicode canonical equivalence and hash by their composed (NFC) form, so two texts that
// differ only in how their characters are composed are equal and hash alike. An optional
// contributes a presence marker before its value, so an absent value never meets a present
// empty one.

#include "models/Coding/Coding.h"
#include "models/Coding/Date.h"
#include "models/Coding/Text.h"
#include "models/Coding/TypedID.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::record_hashing {

[[nodiscard]] inline bool textsEqual(const QString& a, const QString& b)
{
    return text::canonicallyEqual(a, b);
}

[[nodiscard]] inline bool textsEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || text::canonicallyEqual(*a, *b);
}

// Feeds fields in order into one hash value.
class RecordHasher {
public:
    explicit RecordHasher(size_t seed) : m_value(seed) {}

    RecordHasher& add(const QString& value) { return mix(qHash(text::canonicalKey(value))); }
    RecordHasher& add(const QUuid& value) { return mix(qHash(value)); }
    template <typename Marker>
    RecordHasher& add(const TypedID<Marker>& value)
    {
        return mix(qHash(value));
    }
    RecordHasher& add(bool value) { return mix(value ? 0x5bd1e995u : 0x27d4eb2du); }
    // -0.0 and 0.0 are the same instant and hash alike.
    RecordHasher& add(Date value) { return mix(::qHash(value.unixSeconds() + 0.0)); }
    RecordHasher& add(qint64 value) { return mix(::qHash(value)); }
    // Raw-value enumerations contribute their raw text.
    template <RawEnum E>
    RecordHasher& add(E value)
    {
        return mix(qHash(rawValue(value)));
    }
    template <typename T>
    RecordHasher& add(const std::optional<T>& value)
    {
        add(value.has_value());
        if (value)
            add(*value);
        return *this;
    }

    [[nodiscard]] size_t value() const { return m_value; }

private:
    RecordHasher& mix(size_t h)
    {
        m_value ^= h + size_t(0x9e3779b97f4a7c15ull) + (m_value << 6) + (m_value >> 2);
        return *this;
    }

    size_t m_value;
};

} // namespace quillmar::record_hashing
