/*
 * Runs the main dialog under Qt's event loop, or returns 0 at once when given arguments.
 */
#include "ui/korvane_app.h"

#include "ui/dlg_korvane.h"

#include <QApplication>

int CKorvaneApp::Run(int argc, char** argv) {
    if (argc > 1)
        return 0;
    QApplication application(argc, argv);
    CDlgKorvane dialog;
    dialog.show();
    return application.exec();
}
