#include "ui/application.h"

#include "ui/main_window.h"
#include "ui/pixmaps.h"

#include <QApplication>

int CKorvaneApp::Run(int argc, char** argv) {
    if (argc > 1)
        return 0;
    QApplication application(argc, argv);
    // A Wayland taskbar finds the icon through the desktop file this names; X11 ones
    // take the windows' icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(VEXARO_APP_ID));
    QApplication::setWindowIcon(MakeApplicationIcon());
    CDlgKorvane dialog;
    dialog.show();
    return application.exec();
}
