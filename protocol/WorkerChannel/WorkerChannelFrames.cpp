#include "protocol/WorkerChannel/WorkerChannelFrames.h"

namespace quillmar {

void WorkerChannelWireFrame::encode(JsonObjectWriter& out) const
{
    out.write(u"envelope", envelope);
    out.write(u"expiresAt", expiresAt);
}

WorkerChannelWireFrame WorkerChannelWireFrame::decode(const JsonObjectReader& in)
{
    return WorkerChannelWireFrame{in.required<QString>(u"envelope"), in.required<qint64>(u"expiresAt")};
}

void WorkerChannelStatusFrame::encode(JsonObjectWriter& out) const
{
    out.write(u"control", control);
    out.write(u"buffered", buffered);
    out.write(u"dropped", dropped);
}

WorkerChannelStatusFrame WorkerChannelStatusFrame::decode(const JsonObjectReader& in)
{
    return WorkerChannelStatusFrame{in.required<QString>(u"control"), in.required<qint64>(u"buffered"),
                                    in.required<qint64>(u"dropped")};
}

} // namespace quillmar
