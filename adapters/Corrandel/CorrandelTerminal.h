#pragma once
// A pane's terminal relayed by the Corrandel command-line program: the frames it prints on
// its standard output (one JSON object a line), the decoder of those lines, the control
// lines it reads on its standard input (input and window size), and the program's command
// line for one pane. Value types and pure functions, usable from any thread.
//
// Frame lines are outside input: decoding never throws anything but its own failure, and a
// frame's bytes and a closing reason are the program's own.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

namespace quillmar::corrandel {

struct CorrandelTerminalFrame {
    struct Output {
        quint64 seq = 0;
        // Raw terminal output, escape sequences included.
        QByteArray bytes;
        qint64 width = 0;
        qint64 height = 0;
        bool full = false;
        friend bool operator==(const Output&, const Output&) = default;
    };
    struct Closed {
        QString reason;
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    std::variant<Output, Closed> value;

    [[nodiscard]] static CorrandelTerminalFrame output(quint64 seq, QByteArray bytes, qint64 width, qint64 height,
                                                       bool full)
    {
        return {Output{seq, std::move(bytes), width, height, full}};
    }
    [[nodiscard]] static CorrandelTerminalFrame closed(QString reason) { return {Closed{std::move(reason)}}; }

    [[nodiscard]] bool isClosed() const { return std::holds_alternative<Closed>(value); }
    // The bytes of an output frame; none for `closed`.
    [[nodiscard]] std::optional<QByteArray> outputBytes() const;
    friend bool operator==(const CorrandelTerminalFrame&, const CorrandelTerminalFrame&) = default;
};

struct CorrandelTerminalStream {
    enum class DecodeFailureCode { unknownFrame, undecodableBytes, notJSON };

    class DecodeFailure : public ErrorWithCode<DecodeFailureCode> {
    public:
        // An object whose "type" names no frame (names compare exactly, case included).
        [[nodiscard]] static DecodeFailure unknownFrame(const QString& type);
        // A frame whose "bytes" is missing, not a string or not strict base64.
        [[nodiscard]] static DecodeFailure undecodableBytes(quint64 seq);
        // A line that begins with "{" but is no JSON object: its first 200 characters.
        [[nodiscard]] static DecodeFailure notJSON(const QString& start);

        // The frame's type or the line's start (the program's text).
        [[nodiscard]] const QString& text() const noexcept { return m_text; }
        [[nodiscard]] quint64 seq() const noexcept { return m_seq; }
        // The case and its values, for the closing frame shown to people.
        [[nodiscard]] QString description() const;

        friend bool operator==(const DecodeFailure& a, const DecodeFailure& b)
        {
            return a.code() == b.code() && a.m_text == b.m_text && a.m_seq == b.m_seq;
        }

    private:
        DecodeFailure(DecodeFailureCode code, QString message, QString text, quint64 seq);
        QString m_text;
        quint64 m_seq = 0;
    };

    // The frame one line carries; none for a blank line, text that does not begin with "{",
    // or an object without a string "type". Throws `DecodeFailure` only.
    [[nodiscard]] static std::optional<CorrandelTerminalFrame> decode(QStringView line);
    // The line's bytes read as UTF-8.
    [[nodiscard]] static std::optional<CorrandelTerminalFrame> decode(QByteArrayView line);
    // Base64 of RFC 4648 as written: only the alphabet, closing "=" to a multiple of four.
    [[nodiscard]] static std::optional<QByteArray> strictBase64(QByteArrayView text);
};

struct CorrandelTerminalControl {
    struct Text {
        QString text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Bytes {
        QByteArray bytes;
        friend bool operator==(const Bytes&, const Bytes&) = default;
    };
    struct Resize {
        qint64 cols = 0;
        qint64 rows = 0;
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    std::variant<Text, Bytes, Resize> value;

    [[nodiscard]] static CorrandelTerminalControl text(QString text) { return {Text{std::move(text)}}; }
    [[nodiscard]] static CorrandelTerminalControl bytes(QByteArray bytes) { return {Bytes{std::move(bytes)}}; }
    [[nodiscard]] static CorrandelTerminalControl resize(qint64 cols, qint64 rows) { return {Resize{cols, rows}}; }

    // The UTF-8 line, built by hand without spaces, ending in one line feed; sizes below 1
    // are written as 1.
    [[nodiscard]] QByteArray line() const;
    friend bool operator==(const CorrandelTerminalControl&, const CorrandelTerminalControl&) = default;
};

struct CorrandelTerminalBridge {
    struct Mode {
        struct Control {
            bool takeover = false;
            friend bool operator==(const Control&, const Control&) = default;
        };
        struct Observe {
            friend bool operator==(const Observe&, const Observe&) = default;
        };
        std::variant<Control, Observe> value;

        [[nodiscard]] static Mode control(bool takeover = false) { return {Control{takeover}}; }
        [[nodiscard]] static Mode observe() { return {Observe{}}; }
        [[nodiscard]] bool isObserving() const { return std::holds_alternative<Observe>(value); }
        friend bool operator==(const Mode&, const Mode&) = default;
    };

    // The path of the command-line program, run as it is (never through a shell).
    QString binary;
    // The name of the server session.
    QString session;

    // The user's home folder and "/.local/bin/corrandel".
    [[nodiscard]] static QString defaultBinary();
    // Whether that file exists and this user may execute it.
    [[nodiscard]] static bool isInstalled();

    // "--session", the session, "terminal", "session", the mode, the pane, "--cols" and
    // "--rows" (each at least 1), and "--takeover" only for a taking-over control.
    [[nodiscard]] QStringList arguments(const QString& paneID, const Mode& mode, qint64 cols, qint64 rows) const;
};

} // namespace quillmar::corrandel
