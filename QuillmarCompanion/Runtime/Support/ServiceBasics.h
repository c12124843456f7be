#pragma once
// What every service of the runtime is given besides its ports: the clock it reads time from
// and the user-defaults store it reads its settings from. Both outlive the runtime.

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

struct ServiceBasics {
    const Clock& clock;
    UserDefaults& defaults;
};

} // namespace quillmar::runtime
