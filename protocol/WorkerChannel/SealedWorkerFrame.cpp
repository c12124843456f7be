#include "protocol/WorkerChannel/SealedWorkerFrame.h"

namespace quillmar {

QString workerChannelRoleName(WorkerChannelRole role)
{
    switch (role) {
    case WorkerChannelRole::worker:
        return QStringLiteral("worker");
    case WorkerChannelRole::mac:
        return QStringLiteral("mac");
    case WorkerChannelRole::supervisor:
        return QStringLiteral("supervisor");
    }
    return {};
}

void SealedWorkerFrame::encode(JsonObjectWriter& out) const
{
    out.write(u"channel", channel);
    out.write(u"sender", sender);
    out.write(u"sequence", sequence);
    out.write(u"timestamp", timestamp);
    out.write(u"sealed", sealed);
    out.write(u"suite", suite);
    out.write(u"signature", signature);
}

SealedWorkerFrame SealedWorkerFrame::decode(const JsonObjectReader& in)
{
    return SealedWorkerFrame{in.required<QString>(u"channel"),   in.required<QString>(u"sender"),
                             in.required<quint64>(u"sequence"),  in.required<QString>(u"timestamp"),
                             in.required<QString>(u"sealed"),    in.required<quint16>(u"suite"),
                             in.required<QString>(u"signature")};
}

} // namespace quillmar
