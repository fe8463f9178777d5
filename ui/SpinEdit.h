// A spin edit for whole numbers with the bounds rule of the program's forms:
// equal bounds mean no limit, a text that is no whole number reads as the
// minimum, and a value is brought into range when it is set and when the box
// loses the focus (not while the user types). A read-only box only beeps
// when its arrows are used.
#pragma once

#include <QSpinBox>

class TSpinEdit : public QSpinBox {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // Use these, not QSpinBox's range: the widget's own range stays the whole
    // int range so that equal bounds can mean "no limit".
    int minValue() const { return m_iMinValue; }
    int maxValue() const { return m_iMaxValue; }
    void setMinValue(int iMin) { m_iMinValue = iMin; }
    void setMaxValue(int iMax) { m_iMaxValue = iMax; }

    // The whole number the box shows, or minValue() when it shows none.
    int value() const;
    // Shows iValue brought into range (unless the bounds are equal).
    void setValue(int iValue);

    // iValue brought into [minValue, maxValue] when the two differ.
    int checkValue(int iValue) const;

    // Steps the value; a read-only box beeps instead.
    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_iMinValue = 0;
    int m_iMaxValue = 0;
};
