#pragma once
// The labels a staged job contract gives its outputs, for the titles of delivered files.

#include <QMap>
#include <QString>

namespace quillmar::runtime {

// Each output of the "_contract.json" in `folder` ("definition" → "outputs") that has a text
// "id" and a text "label": lower-cased id → label, a later output replacing an earlier one.
// Empty when the file is missing, not a plain file reached without a link, or not of that
// shape.
[[nodiscard]] QMap<QString, QString> contractOutputLabels(const QString& folder);

} // namespace quillmar::runtime
