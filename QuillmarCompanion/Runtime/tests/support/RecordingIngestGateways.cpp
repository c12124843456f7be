/*
 * Hands out the gateways the test makes on demand, noting the token and deadline of each request
 * whether or not a gateway comes back.
 */
#include "RecordingIngestGateways.h"

namespace quillmar::runtime::tests {

RecordingIngestGateways::RecordingIngestGateways() = default;
RecordingIngestGateways::~RecordingIngestGateways() = default;

bool RecordingIngestGateways::available() const
{
    return present;
}

std::shared_ptr<IIngestGateway> RecordingIngestGateways::create(const QString& token,
                                                                std::chrono::seconds approvalDeadline)
{
    // Noted before the check below, so refused creations are numbered too: after one refusal, the
    // next gateway is asked for as number 2.
    tokens.append(token);
    deadlines.append(approvalDeadline);
    if (!present || !gateway)
        return nullptr;
    return gateway(int(tokens.size()));
}

} // namespace quillmar::runtime::tests
