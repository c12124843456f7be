#pragma once
// A job contract in a few compact lines: the capabilities it uses as small symbols (optional
// ones faded), what it needs, what it makes, and its estimated time and cost. Everything shown
// comes from the catalog and is set as plain text.

#include "models/Jobs/JobContract.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace quillmar::ui {

class TextRuns;

class JobContractSummary final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineSpacing = 2;
    static constexpr int kTopPadding = 2;
    static constexpr int kSymbolSpacing = 4;
    static constexpr double kOptionalOpacity = 0.5;
    static constexpr int kMaxLines = 2;

    explicit JobContractSummary(JobContract contract, QWidget* parent = nullptr);

    // "~90s · ~$0.25"; none without an estimate or with neither value.
    [[nodiscard]] static std::optional<QString> estimateText(const std::optional<JobContract::Estimate>& estimate);
    // "Capabilities: " and every capability's label, required first.
    [[nodiscard]] static QString capabilitiesLabel(const JobContract& contract);

    // The lines shown (null when a line has nothing to say).
    [[nodiscard]] QWidget* capabilitiesRow() const { return m_capabilities; }
    [[nodiscard]] TextRuns* needsLine() const { return m_needs; }
    [[nodiscard]] TextRuns* makesLine() const { return m_makes; }
    [[nodiscard]] QLabel* estimateLine() const { return m_estimate; }
    // The capability symbols in order: required, then optional.
    [[nodiscard]] QStringList capabilitySymbols() const { return m_symbols; }

private:
    QWidget* m_capabilities = nullptr;
    TextRuns* m_needs = nullptr;
    TextRuns* m_makes = nullptr;
    QLabel* m_estimate = nullptr;
    QStringList m_symbols;
};

} // namespace quillmar::ui
