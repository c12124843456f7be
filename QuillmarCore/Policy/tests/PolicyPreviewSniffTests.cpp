/*
 * Free text printed by a server or a network tool is searched for a usable port or for an IPv4
 * address under a given prefix. Both searches return an empty optional when nothing fits. They
 * differ on repeats: of several "port" mentions the last in range wins, while the first fitting
 * address is taken.
 */
#include "QuillmarCore/Policy/PreviewSniff.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {

TEST(PolicyPreviewSniff, Port)
{
    // Accepted ports run from 1024 to 65535: 1023 and 99999 are dropped, and so is "port 80". Case
    // matters for some key words: "listening on 3000" is found, its upper-case form is not.
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"Server running at http://localhost:5173/", 5173},
        {"Listening on port 3000", 3000},
        {"Local: http://127.0.0.1:8080", 8080},
        {"port 80", std::nullopt},
        {"listening on 3000", 3000},
        {"LISTENING ON 3000", std::nullopt},
        {"Port 3000 ... ready at http://localhost:4000", 4000},
        {"localhost:99999", std::nullopt},
        {"localhost:1023", std::nullopt},
        {"localhost:1024", 1024},
        {"0.0.0.0:65535", 65535},
        {"[::]:8000", 8000},
        {"http://[::1]:9229", 9229},
        // Within one pattern the later mention wins; an out-of-range one does not reset it.
        {"port 3000\nport 3001\nport 70000", 3001},
        // More than eight non-digits after the key word.
        {"Running at the address 3000", std::nullopt},
        // A non-ASCII digit is a digit: it ends the gap and spoils the number it starts.
        {"port \u0663" "4000", std::nullopt},
        {"", std::nullopt},
        {"no server here", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewSniff::port(t(c.text)), c.port) << c.text;
}

TEST(PolicyPreviewSniff, LanAddress)
{
    // Addresses ending in 1 or 255 are passed over and the first other one under the prefix is
    // returned, so the first row yields the one ending in 7. The last number is compared whole: 10
    // and 11 are not skipped for starting with 1. A "/24" behind the address does not spoil it. An
    // empty prefix admits any network, and 999 shows that the parts are not held to 255.
    const struct {
        const char* text;
        const char* prefix;
        std::optional<const char*> address;
    } cases[] = {
        {"192.168.64.1 192.168.64.255 192.168.64.7", "192.168.64.", "192.168.64.7"},
        {"10.0.0.5", "192.168.64.", std::nullopt},
        {"gateway 192.168.64.1, addr 192.168.64.9/24, also 192.168.64.8", "192.168.64.", "192.168.64.9"},
        {"999.1.1.7", "", "999.1.1.7"},
        {"192.168.64.10 192.168.64.11", "192.168.64.", "192.168.64.10"},
        {"no address", "", std::nullopt},
        {"", "192.168.64.", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> expected = c.address ? std::optional(t(*c.address)) : std::nullopt;
        EXPECT_EQ(PreviewSniff::lanAddress(t(c.text), t(c.prefix)), expected) << c.text;
    }
}

} // namespace
