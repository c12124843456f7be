#pragma once
// The pinned Docker install script a new cloud box or a registered host without Docker may
// run: the settings "dockerInstallScriptURL" (an https address; empty: Docker's own) and
// "dockerInstallScriptSHA256" (64 hexadecimal digits; empty: no script, so a cloud box gets
// the distribution's own docker.io package). A value that is not acceptable is refused as it
// is read, with a sentence naming the setting, and nothing is created or run with it.

#include "adapters/Cloud/CloudInitUserData.h"

#include <QString>

#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime::DockerInstallSetting {

inline constexpr QStringView kScriptURLKey = u"dockerInstallScriptURL";
inline constexpr QStringView kScriptSHA256Key = u"dockerInstallScriptSHA256";

struct Reading {
    // The pin as stored, trimmed; empty fields when unset.
    cloud::CloudInitUserData::DockerInstall install;
    // Why the stored pin cannot be used; none when it can.
    std::optional<QString> refusal;
};

[[nodiscard]] Reading read(const UserDefaults& defaults);

} // namespace quillmar::runtime::DockerInstallSetting
