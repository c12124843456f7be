#pragma once
// The rules of the loopback capture server through which the browser extension posts
// captures and fetches the open cases: its routes, its size cap, where its token is kept,
// the list of cases, and reading and comparing a bearer token. The terminal-signal endpoint
// uses the same token rules. Pure but for `mintToken`'s random bytes; any thread.

#include "models/Capture/BrowserCapture.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar {

struct WorkSession;

class CaptureIngress {
public:
    CaptureIngress() = delete;

    static constexpr QStringView kCasesPath = u"/cases";
    static constexpr QStringView kCapturePath = u"/capture";
    // Most cases offered at once.
    static constexpr qsizetype kCaseLimit = 25;
    // Largest capture body accepted (4 MiB).
    static constexpr qint64 kMaxCaptureBytes = 4 * 1024 * 1024;
    // The keychain account of the server's token.
    static constexpr QStringView kTokenAccount = u"quillmar.capture.ingress.token";

    // The sessions that are not archived, most recently updated first (ties in the given
    // order), at most `limit` of them (a negative limit counts as 0).
    [[nodiscard]] static QList<CaptureCase> cases(const QList<WorkSession>& sessions, qsizetype limit);
    // A capture's JSON read strictly, as the server and the drop-folder inbox read it: text
    // with more than one reading (a duplicate key at any depth, a lone surrogate escape) or
    // nested past the parser's depth is no capture, nor is one without a title or URL. Throws
    // DecodingError for all of these.
    [[nodiscard]] static BrowserCapture decodeCapture(QByteArrayView json);
    // 32 secure random bytes as 43 characters of base64url without padding.
    [[nodiscard]] static QString mintToken();
};

} // namespace quillmar
