// Spin edit with the program's bounds rule (see SpinEdit.h).
#include "ui/SpinEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <optional>

namespace {

// The text as a whole number (optional sign, decimal digits), or nothing.
std::optional<int> wholeNumber(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
    bool ok = false;
    const int number = trimmed.toInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    QSpinBox::setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    QSpinBox::setValue(0);
}

int TSpinEdit::value() const { return wholeNumber(cleanText()).value_or(m_iMinValue); }

void TSpinEdit::setValue(int iValue) {
    const int checked = checkValue(iValue);
    QSpinBox::setValue(checked);
    // QSpinBox skips the repaint of an unchanged value; the text may still
    // hold something else (a half-typed number), so write it always.
    lineEdit()->setText(textFromValue(checked));
}

int TSpinEdit::checkValue(int iValue) const {
    if (m_iMinValue == m_iMaxValue) return iValue;
    if (iValue < m_iMinValue) return m_iMinValue;
    if (iValue > m_iMaxValue) return m_iMaxValue;
    return iValue;
}

QValidator::State TSpinEdit::validate(QString& input, int&) const {
    static const QRegularExpression partial(QStringLiteral("^[+-]?[0-9]*$"));
    if (!partial.match(input).hasMatch()) return QValidator::Invalid;
    return wholeNumber(input) ? QValidator::Acceptable : QValidator::Intermediate;
}

int TSpinEdit::valueFromText(const QString& text) const {
    return wholeNumber(text).value_or(m_iMinValue);
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    // Always on, so that the arrows of a read-only box reach stepBy and beep.
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::stepBy(int steps) {
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    const long long next = static_cast<long long>(value()) + steps * singleStep();
    const long long bounded = std::clamp<long long>(next, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max());
    setValue(static_cast<int>(bounded));
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    // Read before the base class puts back its last valid value.
    const int typed = value();
    QSpinBox::focusOutEvent(event);
    setValue(typed);
}
