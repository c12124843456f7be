#pragma once
// The answer of whoever files a capture the inbox hands over: taken (with a short detail,
// such as the case it went to), not now (with the reason; the capture waits and the inbox
// holds off for a while), or never (with the reason; the capture is dropped).

#include <QString>

namespace quillmar {

struct CaptureHandover {
    enum class Kind { accepted, deferred, refused };

    Kind kind = Kind::refused;
    QString text;

    [[nodiscard]] static CaptureHandover accepted(QString detail) { return {Kind::accepted, std::move(detail)}; }
    [[nodiscard]] static CaptureHandover deferred(QString reason) { return {Kind::deferred, std::move(reason)}; }
    [[nodiscard]] static CaptureHandover refused(QString reason) { return {Kind::refused, std::move(reason)}; }

    friend bool operator==(const CaptureHandover&, const CaptureHandover&) = default;
};

} // namespace quillmar
