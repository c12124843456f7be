#pragma once
// What a verification of the audit chain found: every row verified, the first row that
// failed, or a first row whose previous hash leads nowhere (no genesis, no anchor).

#include <QString>

#include <cstdint>
#include <ostream>

namespace quillmar::eventstore {

class ChainVerification {
public:
    enum class Result { intact, broken, missingAnchor };

    [[nodiscard]] static ChainVerification intact(std::int64_t count) { return {Result::intact, count, 0}; }
    [[nodiscard]] static ChainVerification broken(std::uint64_t atOrdinal) { return {Result::broken, 0, atOrdinal}; }
    [[nodiscard]] static ChainVerification missingAnchor() { return {Result::missingAnchor, 0, 0}; }

    [[nodiscard]] Result result() const { return m_result; }
    [[nodiscard]] bool isIntact() const { return m_result == Result::intact; }
    // The number of rows verified (intact only).
    [[nodiscard]] std::int64_t count() const { return m_count; }
    // The ordinal of the first row that failed (broken only).
    [[nodiscard]] std::uint64_t atOrdinal() const { return m_atOrdinal; }

    // The one line the audit panel and the status line show for the result.
    [[nodiscard]] QString statusLine() const;

    friend bool operator==(const ChainVerification&, const ChainVerification&) = default;

    friend void PrintTo(const ChainVerification& value, std::ostream* os)
    {
        switch (value.m_result) {
        case Result::intact:
            *os << "intact(count: " << value.m_count << ')';
            break;
        case Result::broken:
            *os << "broken(atOrdinal: " << value.m_atOrdinal << ')';
            break;
        case Result::missingAnchor:
            *os << "missingAnchor";
            break;
        }
    }

private:
    ChainVerification(Result result, std::int64_t count, std::uint64_t atOrdinal)
        : m_result(result), m_count(count), m_atOrdinal(atOrdinal)
    {
    }

    Result m_result;
    std::int64_t m_count;
    std::uint64_t m_atOrdinal;
};

} // namespace quillmar::eventstore
