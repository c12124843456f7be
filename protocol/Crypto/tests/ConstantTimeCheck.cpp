// Runs key generation, encapsulation and decapsulation (valid and rejected) of ML-KEM-768
// and X-Wing with every secret input marked undefined for valgrind's memcheck. Run under
// `valgrind --error-exitcode=1`, a branch, table index or early exit that depends on a secret
// is reported as a use of uninitialised memory and fails the run. Values that are public by
// design are declassified where they become public (protocol/Crypto/Declassify.h), outputs
// just before they are compared.

#include "protocol/Crypto/Declassify.h"
#include "protocol/Crypto/MlKem768Derandomized.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/XWingDerandomized.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quillmar::crypto;

void markSecret(const void* bytes, std::size_t size) { VALGRIND_MAKE_MEM_UNDEFINED(bytes, size); }

void expect(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "constant-time check: %s\n", what);
        std::exit(2);
    }
}

bool same(const SecureBytes& a, const SecureBytes& b)
{
    declassify(a.data(), static_cast<std::size_t>(a.size()));
    declassify(b.data(), static_cast<std::size_t>(b.size()));
    return a == b;
}

void checkMlKem()
{
    const SecureBytes d(SecureRandom::bytes(32));
    const SecureBytes z(SecureRandom::bytes(32));
    const SecureBytes m(SecureRandom::bytes(32));
    markSecret(d.data(), 32);
    markSecret(z.data(), 32);
    markSecret(m.data(), 32);

    const mlkem768::KeyPair pair = mlkem768::generate(d.view(), z.view());
    const mlkem768::Encapsulation sent = mlkem768::encapsulate(pair.encapsulationKey, m.view());

    // The decapsulation key's secret parts: the encoded ŝ and z; ek and H(ek) are public.
    SecureBytes dk = pair.decapsulationKey;
    markSecret(dk.data(), 1152);
    markSecret(dk.data() + 2368, 32);
    const SecureBytes received = mlkem768::decapsulate(dk.view(), sent.ciphertext);
    expect(same(received, sent.sharedSecret), "ML-KEM decapsulation differs from encapsulation");

    QByteArray changed = sent.ciphertext;
    changed[100] = static_cast<char>(changed[100] ^ 0x04);
    const SecureBytes rejected = mlkem768::decapsulate(dk.view(), changed);
    expect(!same(rejected, sent.sharedSecret), "ML-KEM accepted a changed ciphertext");
}

void checkXWing()
{
    const SecureBytes privateKey(SecureRandom::bytes(32));
    const SecureBytes eseed(SecureRandom::bytes(64));
    markSecret(privateKey.data(), 32);
    markSecret(eseed.data(), 64);

    const QByteArray publicKey = xwing::publicKey(privateKey);
    const xwing::Encapsulation sent = xwing::encapsulate(publicKey, eseed.view());
    const SecureBytes received = xwing::decapsulate(privateKey, sent.ciphertext);
    expect(same(received, sent.sharedSecret), "X-Wing decapsulation differs from encapsulation");

    QByteArray changed = sent.ciphertext;
    changed[7] = static_cast<char>(changed[7] ^ 0x01);
    const SecureBytes rejected = xwing::decapsulate(privateKey, changed);
    expect(!same(rejected, sent.sharedSecret), "X-Wing accepted a changed ciphertext");
}

} // namespace

int main()
{
    checkMlKem();
    checkXWing();
    std::puts("constant-time check: done");
    return 0;
}
