#pragma once
// The class of an ssh failure, read from ssh's error text. The text itself is outside input
// and is never shown: only its class goes on.

#include <QString>

#include <array>
#include <optional>

namespace quillmar::reachability {

enum class SSHFailureSignature {
    authRefused,
    hostKeyChanged,
    nameNotResolved,
    connectionRefused,
    timedOut,
    unknown,
};

inline constexpr std::array kAllSSHFailureSignatures{
    SSHFailureSignature::authRefused,       SSHFailureSignature::hostKeyChanged, SSHFailureSignature::nameNotResolved,
    SSHFailureSignature::connectionRefused, SSHFailureSignature::timedOut,       SSHFailureSignature::unknown,
};

// The case's name, its raw value.
[[nodiscard]] QString rawValue(SSHFailureSignature signature);
// The case with that exact name; none for any other text.
[[nodiscard]] std::optional<SSHFailureSignature> sshFailureSignature(QStringView raw);

// The first known phrase found in the lower-cased text decides; `unknown` when none is.
[[nodiscard]] SSHFailureSignature classify(QStringView sshErrorText);

} // namespace quillmar::reachability
