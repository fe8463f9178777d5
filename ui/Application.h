// The application object: a failure that escapes an event handler is shown
// in a standard error box with its own text, and the program goes on with
// the next event.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box for a failure's text; the application's title as caption.
    static void ShowException(const QString& sMessage);
};
