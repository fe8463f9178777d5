// The spin edit's rules: equal bounds mean no limit, a text that is no whole
// number reads as the minimum, values are brought into range when set and
// when the box loses the focus, and a read-only box does not step.
#include <QFocusEvent>
#include <QLineEdit>
#include <QtTest>

#include "ui/SpinEdit.h"

class TestSpinEdit : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the bounds, how the input reaches the box, and what value() and text() must
    // then return. The "type" and "type+leave" rows differ only by the focus-out event, which
    // shows that clamping typed text waits until the box loses the focus.
    void bounds_data() {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("how");  // set | text | type+leave
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        // With bounds 1 and 100, a 150 passed to setValue comes back as 100 at once and is shown
        // as "100".
        QTest::newRow("set above maximum") << 1 << 100 << "set"
                                           << "150" << 100 << "100";
        QTest::newRow("set below minimum") << 1 << 100 << "set"
                                           << "-5" << 1 << "1";
        QTest::newRow("set with equal bounds") << 1 << 1 << "set"
                                               << "7" << 7 << "7";
        QTest::newRow("typed above maximum, kept while typing") << 1 << 100 << "type"
                                                                << "250" << 250 << "250";
        QTest::newRow("typed above maximum, clamped on leaving") << 1 << 100 << "type+leave"
                                                                 << "250" << 100 << "100";
        QTest::newRow("typed with equal bounds, kept on leaving") << 1 << 1 << "type+leave"
                                                                  << "42" << 42 << "42";
        // The text stays as typed ("abc") while value() falls back to the minimum, 1.
        QTest::newRow("no number reads as minimum") << 1 << 100 << "text"
                                                    << "abc" << 1 << "abc";
        QTest::newRow("empty reads as minimum") << 5 << 9 << "text"
                                                << "" << 5 << "";
        // Unlike the row above, the same empty text is rewritten to "5" once the focus leaves.
        QTest::newRow("empty left becomes minimum") << 5 << 9 << "type+leave"
                                                    << "" << 5 << "5";
    }
    void bounds() {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, how);
        QFETCH(QString, input);
        QFETCH(int, value);
        QFETCH(QString, shown);
        TSpinEdit spin;
        spin.setMinValue(minimum);
        spin.setMaxValue(maximum);
        // Starting one above the minimum means a result equal to the minimum can only come from
        // the input. With equal bounds 1 and 1 this start is 2, which is kept because those bounds
        // mean no limit.
        spin.setValue(minimum + 1);
        if (how == "set") {
            spin.setValue(input.toInt());
        } else if (how == "text") {
            spin.findChild<QLineEdit*>()->setText(input);
        } else {
            // Selecting all and pressing Backspace clears the starting text, so the typed keys
            // replace it instead of adding to it.
            spin.findChild<QLineEdit*>()->selectAll();
            QTest::keyClick(&spin, Qt::Key_Backspace);
            QTest::keyClicks(&spin, input);
            if (how == "type+leave") {
                // The FocusOut event is sent straight to the box, so no window has to be shown or
                // focused.
                QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
                QCoreApplication::sendEvent(&spin, &leave);
            }
        }
        QCOMPARE(spin.value(), value);
        QCOMPARE(spin.text(), shown);
    }

    void stepping() {
        TSpinEdit spin;
        spin.setMinValue(1);
        spin.setMaxValue(3);
        spin.setValue(2);
        // From 2 the first step reaches the maximum, 3, and the second stays at 3, so stepping
        // stops at the bound.
        spin.stepBy(1);
        QCOMPARE(spin.value(), 3);
        spin.stepBy(1);
        QCOMPARE(spin.value(), 3);
        // Read-only has to block stepBy itself, so a step of -1 leaves the value at 3.
        spin.setReadOnly(true);
        spin.stepBy(-1);
        QCOMPARE(spin.value(), 3);
    }
};

QTEST_MAIN(TestSpinEdit)
#include "tst_mainfrm_spinedit.moc"
