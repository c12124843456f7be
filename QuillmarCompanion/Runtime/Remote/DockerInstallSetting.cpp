/*
 * Reads the address and the SHA-256 pin of Docker's install script from the user defaults, trims
 * them and checks their form, returning both with a sentence for the user if one is unusable.
 */
#include "QuillmarCompanion/Runtime/Remote/DockerInstallSetting.h"

#include "adapters/Remote/VPSRuntimeProvider.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime::DockerInstallSetting {

Reading read(const UserDefaults& defaults)
{
    Reading reading;
    reading.install.scriptURL = defaults.stringValue(kScriptURLKey.toString(), QString()).trimmed();
    reading.install.scriptSHA256 = defaults.stringValue(kScriptSHA256Key.toString(), QString()).trimmed();
    // An empty pin is not an error. The test uses a lower-case copy, so a pin typed with A to F
    // passes as well. The pin is tested first and the address only if the pin is fine, so one
    // refusal is reported at a time.
    if (!reading.install.scriptSHA256.isEmpty()
        && !remote::VPSRuntimeProvider::isInstallScriptPin(reading.install.scriptSHA256.toLower()))
        reading.refusal = u"The setting “" + kScriptSHA256Key.toString()
                          + u"” isn’t 64 hexadecimal digits (the SHA-256 of Docker’s install script), so it wasn’t "
                            u"used. Correct it, or remove it to have Docker installed from the distribution’s own "
                            u"package.";
    else if (!reading.install.scriptURL.isEmpty()
             && !cloud::CloudInitUserData::isAcceptableScriptAddress(reading.install.scriptURL))
        reading.refusal = u"The setting “" + kScriptURLKey.toString()
                          + u"” isn’t an https address, so Docker’s install script wasn’t fetched from it. Correct "
                            u"it, or remove it to use Docker’s own address.";
    // A refusal does not clear the values read, so the caller has to look at it before using the
    // install settings.
    return reading;
}

} // namespace quillmar::runtime::DockerInstallSetting
