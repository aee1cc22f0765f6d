// The main window: pages and their controls, the id look-up, the window's own rules,
// and the settings file read at start and written at close.
#include "screenshots.h"
#include "temp_current_folder.h"
#include "ui/edit_url.h"
#include "ui/main_window.h"
#include "ui/push_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Writes the low byte of each UTF-16 unit first whatever the host's byte order: 'p' (0x0070)
// becomes 70 00. No byte order mark is put in front, so expected file contents must match from the
// first character on.
QByteArray Utf16Le(const QString& text) {
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The casts also match subclasses, and QAbstractButton covers push buttons and check boxes alike.
// A control of another type gives an empty string, which is what the CListCtrl2 and
// GraphLegendList rows of pageControls_data() expect.
QString ControlText(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* group = qobject_cast<const QGroupBox*>(control))
        return group->title();
    return QString();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row as well as around each plain test. Each
// window is therefore built in an empty current folder and cannot pick up a settings file that an
// earlier test left behind.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pageControls_data();
    void pageControls();
    void getControlLooksUpByPage_data();
    void getControlLooksUpByPage();
    void enableControlTouchesOnlyItsIds();
    void windowRules();
    void deviceTextsReadableFromTheMinimumSizeUp();
    void linkFieldTakesNoSelection();
    void connectAndStartCaptureLookDefault();
    void settingsFileReadAtStartAndRewrittenAtClose();
    void screenshotsOfEveryPage();

private:
    // Held by pointer because one WindowTest object serves the whole run, while the folder has to
    // be replaced between tests.
    std::unique_ptr<TempCurrentFolder> m_folder;
};

// When the check fails here, Qt Test does not go on to the test function, so no window reads or
// writes outside the temporary folder.
void WindowTest::init() {
    m_folder = std::make_unique<TempCurrentFolder>();
    QVERIFY(m_folder->isValid());
}

// The destructor first switches back to the previous folder and only then lets the temporary one
// be deleted; Windows refuses to delete a folder that is still some process's current one.
void WindowTest::cleanup() {
    m_folder.reset();
}

// The columns must be declared before the first row, and the values streamed into a row must
// follow in the same order and with the same types.
void WindowTest::pageControls_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    struct Row {
        int page, id;
        const char* kind;
        const char* text;
        bool enabled;
    };
    // An id is unique only within its page: 1037 is a group box on page 0 and an edit field on
    // page 3, and 1038 is a label on page 3 and the link on page 4. That is why the rows and their
    // names carry both numbers. The states are those of a window with no settings file and no
    // connection.
    const Row rows[] = {
        {0, 1037, "QGroupBox", "Remote Device", true},
        {0, 1018, "QLabel", "IP", true},
        {0, 1019, "QLabel", "Port", true},
        {0, 1000, "QLineEdit", "127.0.0.1", true},
        {0, 1013, "QLineEdit", "8291", true}, // edited beside the address
        {0, 1015, "QPushButton", "Connect", true},
        {0, 1021, "QPushButton", "Restart Server", false},
        {0, 1054, "QPushButton", "Load Captured Data", true},
        {0, 1016, "QPushButton", "Reset Device", false},
        {0, 1023, "QLabel", "", true},
        {0, 1024, "QLabel", "", true},
        {0, 1025, "QLabel", "", true},
        {1, 1032, "QCheckBox", "Show Threads", true},
        {1, 1034, "QCheckBox", "Show Memory", true},
        {1, 645, "CListCtrl2", "", true},
        {2, 1028, "QLabel", "", true},
        {2, 1030, "QLabel", "CPU", true},
        {2, 1029, "QLabel", "", true},
        {2, 1031, "QLabel", "Memory", true},
        {2, 1055, "GraphLegendList", "", true},
        {3, 1036, "QLabel", "Polling interval in milliseconds", true},
        {3, 1035, "QLineEdit", "1000", false},
        {3, 1033, "QPushButton", "Start Capture", false},
        {3, 1041, "QPushButton", "Stop Capture", false},
        {3, 1038, "QLabel", "Thread priority for tarvik server on target device", true},
        {3, 1037, "QLineEdit", "100", false},
        {3, 1052, "QPushButton", "Set Priority", false},
        {3, 1051, "QCheckBox", "Capture data on server", false},
        {3, 1022, "QPushButton", "Take Snapshot", false},
        {4, 1046, "QGroupBox", "About", true},
        {4, 1027, "QLabel", "", true},
        {4, 1026, "QLabel", "Vexaro", true},
        {4, 1040, "QLabel", "Version 2.00", true},
        {4, 1038, "CEditUrl", "https://vexaro.example/", true},
    };
    for (const Row& row : rows) {
        QTest::addRow("page %d id %d", row.page, row.id)
            << row.page << row.id << QString(row.kind) << QString(row.text) << row.enabled;
    }
}

void WindowTest::pageControls() {
    QFETCH(int, page);
    QFETCH(int, id);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    CDlgKorvane dialog;
    // QVERIFY leaves the function on failure, so a wrong page index or page type ends the row here
    // instead of being dereferenced below.
    auto* sheet_page = qobject_cast<CPropertyPageBase*>(dialog.Sheet().widget(page));
    QVERIFY(sheet_page);
    QWidget* control = sheet_page->Control(id);
    QVERIFY2(control, "control missing");
    // metaObject() names the nearest class that declares Q_OBJECT. Button 1015 is a
    // DefaultLookButton, as connectAndStartCaptureLookDefault() checks, yet its row expects
    // "QPushButton"; adding Q_OBJECT to that class would change the name seen here.
    QCOMPARE(QString(control->metaObject()->className()), kind);
    QCOMPARE(ControlText(control), text);
    QCOMPARE(control->isEnabled(), enabled);
}

void WindowTest::getControlLooksUpByPage_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("page"); // -1: none, 5: the window itself
    // This look-up gets an id without a page, so an id used twice must settle on one: 1037 is
    // expected on page 3, not as the group box of page 0. Ids 1015, 1013 and 1055 do exist on
    // their pages but are expected to give null here; callers reach them through the page itself.
    const int rows[][2] = {{1000, 0}, {1016, 0},  {1021, 0},  {1023, 0},  {1024, 0}, {1025, 0},
                           {1054, 0}, {1030, 2},  {1031, 2},  {1022, 3},  {1033, 3}, {1035, 3},
                           {1037, 3}, {1041, 3},  {1051, 3},  {1052, 3},  {1032, 1}, {1034, 1},
                           {1048, 5}, {1015, -1}, {1013, -1}, {1055, -1}, {0, -1}};
    for (const auto& row : rows)
        QTest::addRow("id %d", row[0]) << row[0] << row[1];
}

void WindowTest::getControlLooksUpByPage() {
    QFETCH(int, id);
    QFETCH(int, page);
    CDlgKorvane dialog;
    QWidget* control = dialog.GetControl(id);
    if (page < 0) {
        QVERIFY(!control);
        return;
    }
    QVERIFY(control);
    // Checking the id and the owner separately catches both a wrong control on the right page and
    // a control with the same id on another page.
    QCOMPARE(ControlId(control), id);
    QWidget* owner = page == 5 ? static_cast<QWidget*>(&dialog) : dialog.Sheet().widget(page);
    QVERIFY(owner->isAncestorOf(control));
}

// Each call asks for a state other than the initial one listed in pageControls_data(): 1022 starts
// disabled, 1000, 1023 and 1013 start enabled. A call that is ignored can thus be told from one
// that takes effect.
void WindowTest::enableControlTouchesOnlyItsIds() {
    CDlgKorvane dialog;
    dialog.EnableControl(1022, true);
    QVERIFY(dialog.GetControl(1022)->isEnabled());
    dialog.EnableControl(1000, false);
    QVERIFY(!dialog.GetControl(1000)->isEnabled());
    // The port (switched with the connection state) and the status line are not
    // switched by id.
    dialog.EnableControl(1023, false);
    QVERIFY(dialog.GetControl(1023)->isEnabled());
    dialog.EnableControl(1013, false);
    // GetControl(1013) returns null, so the port field has to be checked through the page's own
    // member. The same holds for button 1015 below, which is fetched with the page's Control().
    QVERIFY(dialog.DevicePage().m_port->isEnabled());
    // An id other than 1015 must leave the Connect button's text as it was; with 1015 the text
    // does change.
    dialog.SetConnectButtonText(1016, QStringLiteral("x"));
    QCOMPARE(ControlText(dialog.DevicePage().Control(1015)), QStringLiteral("Connect"));
    dialog.SetConnectButtonText(1015, QStringLiteral("Cancel"));
    QCOMPARE(ControlText(dialog.DevicePage().Control(1015)), QStringLiteral("Cancel"));
}

void WindowTest::windowRules() {
    CDlgKorvane dialog;
    dialog.show();
    // Size, position and visibility are checked below, so the window has to be on screen before
    // the test goes on.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Vexaro"));
    QCOMPARE(dialog.minimumSize(), QSize(467, 400));
    const QStringList tabs{"Device", "Processes", "Graphs", "Options", "About"};
    QCOMPARE(dialog.Sheet().count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(dialog.Sheet().tabText(i), tabs[i]);

    // Curves hold enough history for a window as wide as the screen.
    QVERIFY(dialog.Graph().view_rect.width() >=
            QGuiApplication::primaryScreen()->availableGeometry().width());

    // The minimum size must win over a smaller request: 300 x 200 is raised to at least 467 x 400.
    dialog.resize(300, 200);
    QVERIFY(dialog.width() >= 467 && dialog.height() >= 400);

    // A drag on the window's own empty margin moves it.
    const QPoint before = dialog.pos();
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(3, 3));
    // The move event is built by hand to state that the left button is held: the first button
    // argument is the one that changed, none for a move, and the second is the set still down.
    // Going from (3, 3) to (43, 23) must shift the window by (40, 20).
    QMouseEvent drag(QEvent::MouseMove, QPointF(43, 23), dialog.mapToGlobal(QPointF(43, 23)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drag);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(43, 23));
    QCOMPARE(dialog.pos(), before + QPoint(40, 20));

    // In a QDialog, Return normally clicks the default button. Here it must neither close the
    // window nor start a connection, whether it is pressed on the window or comes up from the
    // address field.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(dialog.DevicePage().m_ip, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Monitor().GetConnectionState(), CONNECTION_DISCONNECTED);
    // Esc must not end a recording by accident; the close box (nothing connected: no
    // question) does close.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(dialog.DevicePage().m_ip, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
}

// What the summary shows for a typical device, with its longest lines.
void WindowTest::deviceTextsReadableFromTheMinimumSizeUp() {
    CDlgKorvane dialog;
    STATUS_TEXTS texts;
    texts.summary.Assign(u"Number of processors: 2\r\nPage size: 4096\r\nProcessor architecture: "
                         u"ARM\r\nMinimum application address: 10000\r\nMaximum application "
                         u"address: 7fffffff");
    texts.memory_and_cpu.Assign(u"Memory total: 256 MB\r\nMemory available: 155 MB\r\n\r\n"
                                u"Memory used: 39%\r\nCPU load: 100.00%");
    dialog.ShowStatusTexts(texts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The second entry is read before the loop resizes anything, so it is the size the window got
    // when shown. Both the tightest and the initial layout are covered.
    const QSize sizes[] = {dialog.minimumSize(), dialog.size()};
    for (const QSize& size : sizes) {
        dialog.resize(size);
        // Runs the event loop briefly so that the layout has given the labels their new rectangles
        // before they are measured.
        QTest::qWait(20);
        for (int id : {1024, 1025}) {
            auto* label = qobject_cast<QLabel*>(dialog.GetControl(id));
            const QRect room = label->contentsRect();
            // With wrapping on, the text is folded to the room's width, so too little space shows
            // up as excess height; without it, a long line shows up as excess width. Hence both
            // dimensions are checked. A failure is reported in the form "1024 at 467", the label's
            // id and the window's width.
            const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
            const QRect needed = label->fontMetrics().boundingRect(room, flags, label->text());
            const QString where = QStringLiteral("%1 at %2").arg(id).arg(size.width());
            QVERIFY2(needed.width() <= room.width(), qPrintable(where));
            QVERIFY2(needed.height() <= room.height(), qPrintable(where));
        }
    }
}

void WindowTest::linkFieldTakesNoSelection() {
    CDlgKorvane dialog;
    // The About page has to be the current one before the window is shown; otherwise the link
    // would be hidden and its width and height, used for the click positions, would not be laid
    // out.
    dialog.Sheet().setCurrentIndex(4);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CEditUrl* url = dialog.AboutPage().m_url;
    const QPoint middle(url->width() / 2, url->height() / 2);
    // Two ways of selecting text are tried: a double click, which would pick a word, and a drag
    // from two pixels inside the left edge to two pixels inside the right edge.
    QTest::mouseDClick(url, Qt::LeftButton, {}, middle);
    QVERIFY(!url->hasSelectedText());
    QTest::mousePress(url, Qt::LeftButton, {}, QPoint(2, middle.y()));
    QTest::mouseMove(url, QPoint(url->width() - 2, middle.y()));
    QTest::mouseRelease(url, Qt::LeftButton, {}, QPoint(url->width() - 2, middle.y()));
    QVERIFY(!url->hasSelectedText());
}

// They are drawn as a default button is, and yet are not the dialog's default.
void WindowTest::connectAndStartCaptureLookDefault() {
    CDlgKorvane dialog;
    for (QWidget* control :
         {dialog.DevicePage().Control(1015), dialog.OptionsPage().Control(1033)}) {
        // dynamic_cast rather than qobject_cast, since the latter needs Q_OBJECT in the target
        // class.
        QVERIFY(dynamic_cast<DefaultLookButton*>(control));
        QVERIFY(!static_cast<QPushButton*>(control)->isDefault());
    }
    DefaultLookButton look(QStringLiteral("Connect"));
    QPushButton plain(QStringLiteral("Connect"));
    QPushButton real_default(QStringLiteral("Connect"));
    real_default.setDefault(true);
    // Text and size are made equal because images of different sizes never compare equal; what
    // remains is the way the frame is drawn.
    for (QPushButton* button : std::initializer_list<QPushButton*>{&look, &plain, &real_default})
        button->resize(100, 30);
    const QImage drawn = look.grab().toImage();
    QCOMPARE(drawn, real_default.grab().toImage());
    // Guards the comparison above: under a style that draws default and plain buttons alike, that
    // one would pass without proving anything.
    QVERIFY(drawn != plain.grab().toImage());
}

// The inner blocks set the order: the file is closed before the window reads it, and the window is
// destroyed before the file is read back.
void WindowTest::settingsFileReadAtStartAndRewrittenAtClose() {
    {
        QFile file(QStringLiteral("plexa.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Utf16Le(QStringLiteral("port:1234\r\nnote\r\n")));
    }
    {
        // The file has a port but no address, so the port comes from it and the address keeps its
        // default.
        CDlgKorvane dialog;
        QCOMPARE(dialog.DevicePage().m_port->text(), QStringLiteral("1234"));
        QCOMPARE(dialog.DevicePage().m_ip->text(), QStringLiteral("127.0.0.1"));
        dialog.OptionsPage().m_interval->setText(QStringLiteral("750"));
    }
    QFile file(QStringLiteral("plexa.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Lines already present keep their place, even "note", which is no key and value pair.
    // Settings that were missing follow after them: the changed interval as 750, the others with
    // their defaults. The comparison is byte for byte, so order and line ends count.
    QCOMPARE(file.readAll(), Utf16Le(QStringLiteral("port:1234\r\nnote\r\nip:127.0.0.1\r\n"
                                                    "snap_interval:750\r\nredcpu:90\r\n"
                                                    "tarvik_priority:100\r\n")));
}

// The result of SaveScreenshot() is not checked, so a picture that cannot be saved does not fail
// the test. Without the folder variable it still visits each page and the large layout. The first
// picture is named idle-Device.png.
void WindowTest::screenshotsOfEveryPage() {
    CDlgKorvane dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (int page = 0; page < dialog.Sheet().count(); ++page) {
        dialog.Sheet().setCurrentIndex(page);
        QTest::qWait(20);
        SaveScreenshot(dialog, QStringLiteral("idle-%1").arg(dialog.Sheet().tabText(page)));
    }
    dialog.resize(900, 650);
    QTest::qWait(20);
    SaveScreenshot(dialog, QStringLiteral("idle-large"));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
