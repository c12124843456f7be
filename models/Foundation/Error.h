#pragma once
// The base of every component's error type: a code from the component's own enumeration
// and the full sentence shown to the user, which also says what was left unchanged.

#include <QByteArray>
#include <QString>

#include <exception>

namespace quillmar {

class Error : public std::exception {
public:
    Error(int rawCode, QString message);

    [[nodiscard]] int rawCode() const noexcept { return m_rawCode; }
    [[nodiscard]] const QString& message() const noexcept { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_rawCode;
    QString m_message;
    QByteArray m_utf8;
};

// The sentence any exception carries: an Error's own message, or else what() read as UTF-8.
[[nodiscard]] QString messageOf(const std::exception& error);
// The same for a caught failure held as a pointer; "an unknown error" for one that is no
// std::exception (or none at all). The one way a failure becomes text for a log or a status line.
[[nodiscard]] QString describeFailure(const std::exception_ptr& failure);

// A component declares `class FooError : public ErrorWithCode<FooErrorCode>` and gets a
// typed `code()`; callers that only report the failure catch `quillmar::Error`.
template <typename Code>
class ErrorWithCode : public Error {
public:
    using CodeType = Code;
    ErrorWithCode(Code code, QString message) : Error(static_cast<int>(code), std::move(message)) {}
    [[nodiscard]] Code code() const noexcept { return static_cast<Code>(rawCode()); }
};

} // namespace quillmar
