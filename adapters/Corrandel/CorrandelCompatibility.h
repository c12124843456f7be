#pragma once
// The Corrandel protocol version this build speaks and the rule that judges a server's.
// Any difference is a mismatch: there is no range of accepted versions.

#include <QString>

#include <optional>
#include <variant>

namespace quillmar::corrandel {

struct CorrandelServerIdentity;

struct CorrandelProtocolVersion {
    static constexpr qint64 current = 19;
};

struct CorrandelCompatibility {
    struct Verdict {
        // The server speaks an older protocol than this build.
        struct ServerBehind {
            qint64 found = 0;
            qint64 expected = 0;
            friend bool operator==(const ServerBehind&, const ServerBehind&) = default;
        };
        // The server speaks a newer protocol than this build.
        struct ServerAhead {
            qint64 found = 0;
            qint64 expected = 0;
            friend bool operator==(const ServerAhead&, const ServerAhead&) = default;
        };
        struct Usable {
            friend bool operator==(const Usable&, const Usable&) = default;
        };
        using Value = std::variant<ServerBehind, ServerAhead, Usable>;
        Value value;

        [[nodiscard]] static Verdict serverBehind(qint64 found, qint64 expected) { return {ServerBehind{found, expected}}; }
        [[nodiscard]] static Verdict serverAhead(qint64 found, qint64 expected) { return {ServerAhead{found, expected}}; }
        [[nodiscard]] static Verdict usable() { return {Usable{}}; }

        [[nodiscard]] bool isUsable() const { return std::holds_alternative<Usable>(value); }
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    [[nodiscard]] static Verdict verdict(const CorrandelServerIdentity& identity,
                                         qint64 expected = CorrandelProtocolVersion::current);
    // The sentence that explains a mismatch to the user; none for `usable`. `host` is the
    // machine the server runs on, as the caller knows it.
    [[nodiscard]] static std::optional<QString> explanation(const Verdict& verdict, const QString& host);
};

} // namespace quillmar::corrandel
