// Korvane: start-up. The data module comes first, then the main window, then
// the message loop until the main window closes.
#include <memory>

#include "data/DBdm.h"
#include "ui/Application.h"
#include "ui/Mainfrm.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TdmDB dmDB;
    TfrmMain frmMain;
    frmMain.show();
    return TApplication::exec();
}
