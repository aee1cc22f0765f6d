#pragma once
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
struct LOOK_BACK_MARK;

// The bar along the bottom of the window while a recording or the session's past is
// shown: what is shown, a slider over the recording, the moment's device time, one
// sample back or forward, the play speed, the findings and commands, Live and Close.
// It only shows and reports; the window moves the moment.
class TimeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kId = 1070;

    explicit TimeBar(QWidget* parent = nullptr);

    struct STATE {
        QString title;     // "Recording of ..." or "Live: ..."
        int count = 0;     // samples the slider spans
        int index = 0;     // the sample shown
        QString time;      // its device time
        bool live = false; // the newest sample of a connection
        bool connected = false;
        int speed = 0;
    };
    void Show(const STATE& state);
    // Refills the list only when the marks changed.
    void ShowMarks(const std::vector<LOOK_BACK_MARK>& marks);

    QSlider* Slider() const { return m_slider; }
    QLabel* Title() const { return m_title; }
    QLabel* TimeText() const { return m_time; }
    QComboBox* Speed() const { return m_speed; }
    QComboBox* Marks() const { return m_marks; }
    QPushButton* LiveButton() const { return m_live; }
    QPushButton* CloseButton() const { return m_close; }
    QToolButton* BackButton() const { return m_back; }
    QToolButton* ForwardButton() const { return m_forward; }

signals:
    void moved(int index);
    void stepped(int delta);
    void speedChosen(int speed);
    void markChosen(int mark);
    void liveChosen();
    void closeChosen();

private:
    QLabel* m_title = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QComboBox* m_speed = nullptr;
    QComboBox* m_marks = nullptr;
    QPushButton* m_live = nullptr;
    QPushButton* m_close = nullptr;
    std::size_t m_markCount = 0;
    std::uint64_t m_lastMarkTime = 0;
};
