// The application object with its error box for escaping failures.
#include "ui/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The captions of message boxes. No display name is set: Qt would append
    // it to the caption of every window.
    setApplicationName(QStringLiteral("Korvane"));
    // The standard buttons of Qt's own boxes speak Chinese like the rest of
    // the program, whatever the system's locale.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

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
