#pragma once
// The supervisor's network side shut down in its fixed order, once its owner has cancelled
// its own loops (the schedule loop, each channel's reader): the relay uplink stopped (its loop
// cancelled, its socket closed), every open channel's adopted session released on the
// gateway, every channel client disconnected, and one line. Nothing on disk is touched, so a restarted supervisor finds its
// workers again; the released effects are not acted on.
//
// Thread: the runtime's (main) thread.

#include <QString>
#include <QStringList>

#include <functional>

namespace quillmar::supervisor {

class SupervisorGateway;
class SupervisorUplink;

namespace SupervisorStop {

inline constexpr QStringView kReason = u"supervisor stopping";
inline constexpr QStringView kStoppedLine = u"stopped \u2014 every channel released, every socket closed";

struct Parts {
    // May be null.
    SupervisorGateway* gateway = nullptr;
    SupervisorUplink* uplink = nullptr;
    // The open worker channels, in the order they are visited.
    QStringList channels;
    // Closes one channel's client.
    std::function<void(const QString& channel)> disconnectChannel;
    std::function<void(const QString& line)> log;
};

// Never fails: each step works on what is there. The caller empties its channel table after.
void run(const Parts& parts);

} // namespace SupervisorStop

} // namespace quillmar::supervisor
