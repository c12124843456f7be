#pragma once
// The ingest gateways of a build as the test sets them: each creation's token and approval
// deadline noted, answered with the gateway the test makes for it.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar::runtime::tests {

class RecordingIngestGateways final : public IIngestGateways {
public:
    RecordingIngestGateways();
    ~RecordingIngestGateways() override;

    // `present`: off, a build without an ingest gateway.
    bool available() const override;
    // Noted in `tokens` and `deadlines`; `gateway` of the creation's number (from 1), none
    // without it or without `present`.
    std::shared_ptr<IIngestGateway> create(const QString& token, std::chrono::seconds approvalDeadline) override;

    bool present = true;
    std::function<std::shared_ptr<IIngestGateway>(int number)> gateway;
    QStringList tokens;
    QList<std::chrono::seconds> deadlines;
};

} // namespace quillmar::runtime::tests
