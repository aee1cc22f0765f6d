// The small dialogs, the link field, and the Options page's rules that need no agent.
#include "prompt_script.h"
#include "ui/dialogs/loading_dialog.h"
#include "ui/dialogs/loading_progress.h"
#include "ui/dialogs/start_process_dialog.h"
#include "ui/dialogs/thread_priority_dialog.h"
#include "ui/edit_url.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/shell_open.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs the private slots in order. A slot ending in _data supplies the rows for the test
// of the same name, while initTestCase and cleanupTestCase run once, before and after all the
// tests.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void threadPriorityReadsLeadingNumber_data();
    void threadPriorityReadsLeadingNumber();
    void startProcessKeepsPathBelowLimit();
    void cancelledInputDialogsGiveNothing();
    void loadingCancelSetsFlagAndCloses();
    void progressBlocksOtherWindowsUntilDone();
    void linkOpensItsTextAndIgnoresKeys_data();
    void linkOpensItsTextAndIgnoresKeys();
    void captureBoxRevertsWithoutDevice();
    void startCaptureChecksInterval_data();
    void startCaptureChecksInterval();

private:
    QTemporaryDir m_folder;
    QString m_previousFolder;
};

void DialogsTest::initTestCase() {
    m_previousFolder = QDir::currentPath();
    // Anything the windows read or write by relative path now stays in the temporary folder.
    QDir::setCurrent(m_folder.path());
}

void DialogsTest::cleanupTestCase() {
    // The folder is deleted along with this object, so the process must have left it by then.
    QDir::setCurrent(m_previousFolder);
}

void DialogsTest::threadPriorityReadsLeadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("priority");
    QTest::newRow("number") << "200" << 200;
    QTest::newRow("letters only") << "abc" << 0;
    QTest::newRow("blanks and sign") << "  -12x" << -12;
    QTest::newRow("digits then letters") << "7up" << 7;
    QTest::newRow("empty") << "" << 0;
    // Text is read as blanks, sign and digits up to the first other character, and no digits give
    // 0. A number too large stops at the highest 32-bit value instead of wrapping.
    QTest::newRow("beyond 32 bits") << "99999999999" << 2147483647;
}

void DialogsTest::threadPriorityReadsLeadingNumber() {
    QFETCH(QString, text);
    QFETCH(int, priority);
    CDlgThreadPriority dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Set Thread Priority"));
    dialog.Edit()->setText(text);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.GetPriority(), priority);
}

void DialogsTest::startProcessKeepsPathBelowLimit() {
    CDlgStartProcess dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Start Remote Process"));
    dialog.Edit()->setText(QString(2000, QLatin1Char('p')));
    dialog.accept();
    // 1023 units and a closing zero fill the 1024-unit path field of a start record.
    QCOMPARE(dialog.Path().size(), 1023);
}

void DialogsTest::cancelledInputDialogsGiveNothing() {
    CDlgThreadPriority priority(nullptr);
    priority.Edit()->setText(QStringLiteral("50"));
    // exec() blocks in its own event loop, so the click is queued beforehand and delivered once
    // that loop runs.
    QTimer::singleShot(0, &priority, [&] {
        QTest::mouseClick(priority.findChild<QPushButton*>(QStringLiteral("2")), Qt::LeftButton);
    });
    QCOMPARE(priority.exec(), int(QDialog::Rejected));
    // The typed 50 is not taken over, since the dialog was not accepted.
    QCOMPARE(priority.GetPriority(), 0);
    CDlgStartProcess start(nullptr);
    start.Edit()->setText(QStringLiteral("/bin/x"));
    QTimer::singleShot(0, &start, [&] { QTest::keyClick(&start, Qt::Key_Escape); });
    QCOMPARE(start.exec(), int(QDialog::Rejected));
    QVERIFY(start.Path().isEmpty());
}

void DialogsTest::loadingCancelSetsFlagAndCloses() {
    CDialog1 dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Loading"));
    QCOMPARE(dialog.Label()->text(), QStringLiteral("Loading data. Please wait..."));
    QVERIFY(!dialog.Cancelled());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("2")), Qt::LeftButton);
    QVERIFY(dialog.Cancelled());
    QVERIFY(!dialog.isVisible());
}

void DialogsTest::progressBlocksOtherWindowsUntilDone() {
    CDlgKorvane dialog;
    dialog.show();
    {
        // The inner scope matters: destroying the progress object ends the modal state, which is
        // checked after the brace.
        LoadingProgress progress(&dialog);
        progress.SetText(ToSTRING(QStringLiteral("Writing report")));
        progress.SetPosition(40);
        QCOMPARE(QApplication::activeModalWidget(), &progress.Dialog());
        QCOMPARE(progress.Dialog().Label()->text(), QStringLiteral("Writing report"));
        QCOMPARE(progress.Dialog().Progress()->value(), 40);
        QTest::mouseClick(progress.Dialog().findChild<QPushButton*>(QStringLiteral("2")),
                          Qt::LeftButton);
        progress.PumpOneEvent();
        QVERIFY(progress.IsCancelled());
    }
    QVERIFY(!QApplication::activeModalWidget());
}

void DialogsTest::linkOpensItsTextAndIgnoresKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("address") << "https://vexaro.example/" << QStringList{"https://vexaro.example/"};
    QTest::newRow("empty field opens nothing") << "" << QStringList{};
    // Only the first 259 characters reach the opener.
    QTest::newRow("long text is cut")
        << QString(300, QLatin1Char('a')) << QStringList{QString(259, QLatin1Char('a'))};
}

void DialogsTest::linkOpensItsTextAndIgnoresKeys() {
    QFETCH(QString, text);
    QFETCH(QStringList, opened);
    QStringList seen;
    // Records the target instead of opening it.
    SetShellOpener([&](const QString& target) { seen.append(target); });
    CEditUrl link;
    link.setText(text);
    link.resize(200, 20);
    link.show();
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::keyClick(&link, Qt::Key_X);
    QTest::keyClick(&link, Qt::Key_Backspace);
    QCOMPARE(link.text(), text);
    QTest::mouseClick(&link, Qt::LeftButton);
    // Removed before the last comparison, because a failing QCOMPARE returns at once and the
    // opener refers to the local list.
    SetShellOpener(nullptr);
    QCOMPARE(seen, opened);
}

void DialogsTest::captureBoxRevertsWithoutDevice() {
    CDlgKorvane dialog;
    auto* box = qobject_cast<QCheckBox*>(dialog.GetControl(1051));
    // Enabled by hand, as a disabled box would ignore the click and the test would pass without
    // trying anything.
    box->setEnabled(true);
    dialog.show();
    // Aims at the check mark on the left; the middle of a wide box may lie beyond the part that
    // reacts to clicks.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(!box->isChecked());
}

// Both limits are accepted, 500 and 86400000 ms (24 hours), and their outer neighbours are
// refused. Text that is no number is refused with the same message.
void DialogsTest::startCaptureChecksInterval_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("499") << "499" << false;
    QTest::newRow("500") << "500" << true;
    QTest::newRow("86400000") << "86400000" << true;
    QTest::newRow("86400001") << "86400001" << false;
    QTest::newRow("not a number") << "soon" << false;
}

void DialogsTest::startCaptureChecksInterval() {
    QFETCH(QString, interval);
    QFETCH(bool, accepted);
    // Declared before the window, so it is destroyed after it and can collect messages for the
    // window's whole life.
    PromptScript prompts;
    CDlgKorvane dialog;
    dialog.OptionsPage().m_interval->setText(interval);
    // A click on a disabled button does nothing, so the button is enabled first.
    dialog.EnableControl(1033, true);
    QTest::mouseClick(dialog.GetControl(1033), Qt::LeftButton);
    QCOMPARE(dialog.Timer(2).isActive(), accepted);
    // Controls 1041 and 1035 are opposites: an accepted interval enables the first and disables
    // the second, and a refused one leaves them the other way round.
    QCOMPARE(dialog.GetControl(1041)->isEnabled(), accepted);
    QCOMPARE(dialog.GetControl(1035)->isEnabled(), !accepted);
    // Checked before messages[0] is read, because a failure here leaves the test before it can
    // index an empty list.
    QCOMPARE(prompts.messages.size(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(prompts.messages[0].caption, QStringLiteral("Invalid interval"));
        QCOMPARE(prompts.messages[0].text,
                 QStringLiteral("Interval must be between 500 and 86400000 ms"));
        QCOMPARE(prompts.messages[0].icon, UserPrompts::Icon::Warning);
    }
}

// Supplies main() with a QApplication, which widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
