#pragma once
// The program started with --headless --pair in a private home: the port it listens on and
// the first pairing link it printed, read as phones read it.

#include "CompanionProgram.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"

#include <memory>

namespace quillmar::companion::tests {

inline const QRegularExpression kPairing(QStringLiteral("^pairing: (quillmar://pair\\?d=[A-Za-z0-9_-]+)$"));

struct PairingRun {
    std::unique_ptr<Program> program;
    quint16 port = 0;
    networking::PairingQRPayload payload;
};

// A run whose port or link did not come in time keeps a zero port (each wait is a failure).
// `program` was started with --headless --pair, directly or through a program that runs it.
inline PairingRun launchWithPairingLink(std::unique_ptr<Program> program)
{
    PairingRun running;
    running.program = std::move(program);
    const std::optional<QString> ready = running.program->waitForLine(kReady, milliseconds(120000));
    EXPECT_TRUE(ready) << running.program->errors().toStdString();
    if (!ready)
        return running;
    const quint16 port = readyPort(*ready);
    const std::optional<QString> line = running.program->waitForLine(kPairing, milliseconds(120000));
    EXPECT_TRUE(line) << running.program->lines().join(u'\n').toStdString();
    if (!line)
        return running;
    const std::optional<networking::PairingQRPayload> payload =
        networking::PairingQRPayload::fromLink(kPairing.match(*line).captured(1));
    EXPECT_TRUE(payload);
    if (!payload)
        return running;
    running.payload = *payload;
    running.port = port;
    return running;
}

inline PairingRun launchWithPairingLink(const ProgramHome& home)
{
    return launchWithPairingLink(
        std::make_unique<Program>(home, QStringList{QStringLiteral("--headless"), QStringLiteral("--pair")}));
}

} // namespace quillmar::companion::tests
