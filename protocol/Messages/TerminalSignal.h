#pragma once
// Something a worker's terminal announced out of band: a notification, a progress report or a
// new working folder. A kind or progress state this side does not know reads as `unsupported`
// instead of failing the message that carries it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>
#include <variant>

namespace quillmar {

struct TerminalSignal {
    static constexpr QStringView defaultSessionID = u"main";

    // Raw strings equal the case names; any other string reads as `unsupported`.
    QUILLMAR_NESTED_ENUM(ProgressState, clear, normal, error, indeterminate, paused, unsupported)
    friend constexpr ProgressState quillmarUnknownCase(ProgressState) { return ProgressState::unsupported; }

    struct Notification {
        QString title;
        QString body;
        [[nodiscard]] auto fields() const
        {
            return std::tuple(hashing::CanonicalText{title}, hashing::CanonicalText{body});
        }
        QUILLMAR_RECORD_EQUALITY(Notification)
    };
    struct Progress {
        ProgressState state = ProgressState::normal;
        // 0-255 on the wire; producers send 0-100.
        std::optional<quint8> percent;
        QUILLMAR_RECORD_FIELDS(Progress, state, percent)
    };
    struct WorkingDirectory {
        QString path;
        [[nodiscard]] auto fields() const { return std::tuple(hashing::CanonicalText{path}); }
        QUILLMAR_RECORD_EQUALITY(WorkingDirectory)
    };
    // A kind this side does not know, by the member name it arrived under.
    struct Unsupported {
        QString name;
        [[nodiscard]] auto fields() const { return std::tuple(hashing::CanonicalText{name}); }
        QUILLMAR_RECORD_EQUALITY(Unsupported)
    };
    // In declared order; the position is what the hash takes.
    using Kind = std::variant<Notification, Progress, WorkingDirectory, Unsupported>;

    WorkerID workerID;
    QString sessionID;
    Kind kind;
    // Milliseconds since 1970 when the signal was made.
    qint64 at = 0;

    // Out of line (TerminalSignal.cpp): copying, moving or destroying the kind's variant builds
    // a chain per case, which every includer of a signal would otherwise build.
    TerminalSignal();
    TerminalSignal(WorkerID workerID, QString sessionID, Kind kind, qint64 at = 0);
    TerminalSignal(const TerminalSignal& other);
    TerminalSignal(TerminalSignal&& other) noexcept;
    TerminalSignal& operator=(const TerminalSignal& other);
    TerminalSignal& operator=(TerminalSignal&& other) noexcept;
    ~TerminalSignal();

    void encode(JsonObjectWriter& out) const;
    static TerminalSignal decode(const JsonObjectReader& in);
    // A template in name only, like the equality it feeds: the tuple copies the kind.
    template <typename Self = TerminalSignal>
    [[nodiscard]] auto fields() const
    {
        const Self& self = *this;
        return std::tuple(self.workerID, hashing::CanonicalText{self.sessionID}, self.kind, self.at);
    }
    QUILLMAR_RECORD_EQUALITY(TerminalSignal)
};

} // namespace quillmar
