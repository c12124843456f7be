/*
 * Turns a job contract into a column of up to four lines: capability symbols, needs, makes and
 * estimate. The constructor does the building and adds a line only when there is something to put
 * in it, so the pointer of a skipped line stays null. The contract itself is not kept, which means
 * a changed contract needs a new widget. The two static text functions depend on no widget and
 * also serve the constructor, one for the estimate and one for the accessible name.
 */
#include "QuillmarUI/Solutions/JobContractSummary.h"

#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Jobs/JobCapabilityRegistry.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace quillmar::ui {

namespace {

const QString kSeparator = QStringLiteral(" · ");

// The runs receive these as functions, not as colours, whereas the symbols and the estimate
// resolve their colour once, when they are built.
QMColorToken secondary() { return QMColor::inkSecondary; }
QMColorToken tertiary() { return QMColor::inkTertiary(); }

QFont captionFont() { return QMTypography::font(QMType::metadata); }
// Footnote, medium, in small capitals.
QFont capsFont() { return QMTypography::font(QMType::statusWord); }

// A line named in small capitals, then its value in the caption font keeping its own colours.
TextRuns* labelledLine(const QString& name, QList<TextRun> value, QWidget* parent)
{
    // The gap between name and value is two spaces inside the name's run, so its width follows the
    // small-capitals font.
    QList<TextRun> runs{TextRun{name + u"  ", capsFont(), tertiary}};
    runs.append(std::move(value));
    return new TextRuns(std::move(runs), JobContractSummary::kMaxLines, parent);
}

// An unset `required` keeps every slot, a set one only the slots whose flag equals it. With A
// required and B optional, true gives A, false gives B and unset gives both, in contract order.
QStringList labels(const QList<JobContract::Slot>& slots, std::optional<bool> required)
{
    QStringList out;
    for (const JobContract::Slot& slot : slots) {
        if (!required || slot.required == *required)
            out.append(slot.label);
    }
    return out;
}

QLabel* symbolLabel(const QString& symbol, double opacity, QWidget* parent)
{
    auto* label = new QLabel(parent);
    QColor colour = QMColor::inkTertiary().resolve();
    // Multiplying keeps the translucency the ink already has: an alpha of 0.6 at opacity 0.5
    // becomes 0.3, where setting the opacity outright would lose it.
    colour.setAlphaF(colour.alphaF() * opacity);
    const double side = std::round(QFontMetricsF(captionFont()).ascent());
    label->setPixmap(QMSymbols::pixmap(symbol, colour, side, label->devicePixelRatioF()));
    return label;
}

} // namespace

std::optional<QString> JobContractSummary::estimateText(const std::optional<JobContract::Estimate>& estimate)
{
    if (!estimate)
        return std::nullopt;
    QStringList parts;
    // Presence decides, not size: a zero that is set still prints as "~0s", and a cost of 0.004
    // prints as "~$0.00".
    if (estimate->seconds)
        parts.append(u"~" + QString::number(*estimate->seconds) + u"s");
    if (estimate->costUSD)
        parts.append(u"~$" + QString::asprintf("%.2f", *estimate->costUSD));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(kSeparator);
}

QString JobContractSummary::capabilitiesLabel(const JobContract& contract)
{
    QStringList names;
    for (const QString& id : contract.requiredCapabilities + contract.optionalCapabilities)
        names.append(JobCapabilityRegistry::info(id).label);
    return u"Capabilities: " + names.join(QStringLiteral(", "));
}

JobContractSummary::JobContractSummary(JobContract contract, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopPadding, 0, 0);
    column->setSpacing(kLineSpacing);

    if (!contract.requiredCapabilities.isEmpty() || !contract.optionalCapabilities.isEmpty()) {
        m_capabilities = new QWidget(this);
        auto* row = new QHBoxLayout(m_capabilities);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kSymbolSpacing);
        // Called for the required ids and then the optional ones; that order fixes both the row on
        // screen and `m_symbols`, and it must match the order in `capabilitiesLabel`.
        const auto add = [&](const QStringList& ids, double opacity) {
            for (const QString& id : ids) {
                const QString symbol = JobCapabilityRegistry::info(id).symbol;
                m_symbols.append(symbol);
                row->addWidget(symbolLabel(symbol, opacity, m_capabilities));
            }
        };
        add(contract.requiredCapabilities, 1.0);
        add(contract.optionalCapabilities, kOptionalOpacity);
        // The stretch takes the spare width, so the symbols stay packed at the leading edge.
        row->addStretch(1);
        // One element for assistive technologies: the symbols are not read apart.
        m_capabilities->setAccessibleName(capabilitiesLabel(contract));
        column->addWidget(m_capabilities);
    }

    const QStringList required = labels(contract.inputs, true);
    const QStringList optional = labels(contract.inputs, false);
    if (!required.isEmpty() || !optional.isEmpty()) {
        QList<TextRun> value;
        if (!required.isEmpty())
            value.append(TextRun{required.join(kSeparator), captionFont(), secondary});
        // Each optional label is its own run because its colour differs from the required ones.
        // Required "Repo" and "Branch" with optional "Notes" read "Repo · Branch · + Notes"; with
        // nothing required, the first optional label gets no separator before it.
        for (const QString& label : optional) {
            if (!value.isEmpty())
                value.append(TextRun{kSeparator, captionFont(), tertiary});
            value.append(TextRun{u"+ " + label, captionFont(), tertiary});
        }
        m_needs = labelledLine(QStringLiteral("Needs"), std::move(value), this);
        column->addWidget(m_needs);
    }

    const QStringList outputs = labels(contract.outputs, std::nullopt);
    if (!outputs.isEmpty()) {
        m_makes = labelledLine(QStringLiteral("Makes"), {TextRun{outputs.join(kSeparator), captionFont(), secondary}},
                               this);
        column->addWidget(m_makes);
    }

    if (const std::optional<QString> estimate = estimateText(contract.estimate)) {
        QFont font = capsFont();
        // Digits of equal width: the fixed font when this one's digits differ.
        std::array<qreal, 10> advances{};
        // The ten digits are measured in the very font the estimate would use. If their widths
        // differ, the fixed font takes over that font's pixel size, weight and small capitals, so
        // the line keeps its scale beside the others.
        const QFontMetricsF metrics(font);
        for (int d = 0; d < 10; ++d)
            advances[std::size_t(d)] = metrics.horizontalAdvance(QChar(u'0' + d));
        if (QMTypography::digitsDiffer(advances)) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPixelSize(font.pixelSize());
            fixed.setWeight(font.weight());
            fixed.setCapitalization(QFont::SmallCaps);
            font = fixed;
        }
        m_estimate = new QLabel(this);
        m_estimate->setTextFormat(Qt::PlainText);
        m_estimate->setText(*estimate);
        m_estimate->setFont(font);
        QPalette palette = m_estimate->palette();
        palette.setColor(QPalette::WindowText, tertiary().resolve());
        m_estimate->setPalette(palette);
        column->addWidget(m_estimate);
    }
}

} // namespace quillmar::ui

#include "moc_JobContractSummary.cpp"
