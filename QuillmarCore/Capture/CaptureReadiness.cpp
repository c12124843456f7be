/*
 * Brings the ready flag and its reason in the shared suite up to date: publish opens the suite,
 * compares both stored values with the new ones and writes the pair only on a difference.
 */
#include "QuillmarCore/Capture/CaptureReadiness.h"

#include <QSettings>

#include <memory>
#include <optional>

namespace quillmar {

namespace {

// The ready value as stored: INI keeps a boolean as the text "true" or "false".
std::optional<bool> storedFlag(const QSettings& suite)
{
    const QVariant value = suite.value(CaptureReadiness::readyKey.toString());
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (text == u"true")
        return true;
    if (text == u"false")
        return false;
    return std::nullopt;
}

} // namespace

void CaptureReadiness::publish(bool ready, const QString& reason, QStringView appGroup)
{
    const std::unique_ptr<QSettings> suite =
        CaptureContainer::openSuite(CaptureContainer::SuiteFile::createFile, appGroup);
    if (!suite)
        return;
    const QVariant storedReason = suite->value(reasonKey.toString());
    // A missing flag equals neither true nor false, and isValid tells a missing reason from a
    // stored empty one, so an incomplete pair is written again.
    if (storedFlag(*suite) == ready && storedReason.isValid() && storedReason.toString() == reason)
        return;
    suite->setValue(readyKey.toString(), ready);
    suite->setValue(reasonKey.toString(), reason);
    suite->sync();
}

} // namespace quillmar
