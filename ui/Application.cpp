// The application object with its error box for escaping failures.
#include "ui/Application.h"

#include <QMessageBox>
#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Qt cannot unwind an exception through its event loop, so this is the
    // one place where a handler's failure can be caught and the loop kept.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(QStringLiteral("未知错误"));
    }
    return false;
}

void TApplication::ShowException(const QString& sMessage) {
    QMessageBox::critical(activeWindow(), applicationDisplayName(), sMessage);
}
