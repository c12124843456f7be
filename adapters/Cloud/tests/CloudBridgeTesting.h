#pragma once
// The test authority and its "localhost" certificate, made once per test program and trusted
// for its whole run, for the tests that talk to the https fake of the sandbox bridge.

#include "TestCertificates.h"

#include <memory>

namespace quillmar::cloud::testing {

struct BridgeTrust {
    quillmar::tests::TestCertificates certificates;
    std::unique_ptr<quillmar::tests::TrustedAuthority> trust;
};

// None when the openssl program is missing or failed (the callers skip).
// Kept until the program ends (never torn down after the application object is gone); the
// folder the certificates were made in is removed at once.
inline const BridgeTrust* bridgeTrust()
{
    static BridgeTrust* const made = [] {
        auto trust = std::make_unique<BridgeTrust>();
        if (!trust->certificates.make())
            return static_cast<BridgeTrust*>(nullptr);
        trust->certificates.folder.remove();
        trust->trust = std::make_unique<quillmar::tests::TrustedAuthority>(trust->certificates.authority);
        return trust.release();
    }();
    return made;
}

} // namespace quillmar::cloud::testing
