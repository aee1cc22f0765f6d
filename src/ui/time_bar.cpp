#include "ui/time_bar.h"

#include "controller/look_back.h"
#include "ui/control_id.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

TimeBar::TimeBar(QWidget* parent) : QWidget(parent) {
    SetControlId(this, kId);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_marks = new QComboBox(this);
    m_marks->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_marks->setMinimumContentsLength(14);
    m_marks->setPlaceholderText(QStringLiteral("Findings and actions"));
    m_marks->view()->setMinimumWidth(420); // the list reads whole lines
    m_marks->setToolTip(QStringLiteral("Findings and commands of the recording"));
    m_live = new QPushButton(QStringLiteral("Live"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_back = new QToolButton(this);
    m_back->setArrowType(Qt::LeftArrow);
    m_back->setToolTip(QStringLiteral("One sample back"));
    m_back->setAutoRepeat(true);
    m_forward = new QToolButton(this);
    m_forward->setArrowType(Qt::RightArrow);
    m_forward->setToolTip(QStringLiteral("One sample forward"));
    m_forward->setAutoRepeat(true);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setToolTip(QStringLiteral("The moment shown"));
    m_time = new QLabel(this);
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_speed = new QComboBox(this);
    m_speed->addItem(QStringLiteral("Pause"), 0);
    for (int speed : LOOK_BACK::kSpeeds)
        m_speed->addItem(QStringLiteral("Play %1\u00d7").arg(speed), speed);

    // The time keeps room for its longest text, so that moving never shifts the bar.
    m_time->setMinimumWidth(m_time->fontMetrics().horizontalAdvance(
        QStringLiteral("0000-00-00 00:00:00.000 (000000/000000)")));
    m_title->setMinimumWidth(0);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* top = new QHBoxLayout;
    top->addWidget(m_title, 1);
    top->addWidget(m_time);
    top->addWidget(m_live);
    top->addWidget(m_close);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_back);
    bottom->addWidget(m_slider, 1);
    bottom->addWidget(m_forward);
    bottom->addWidget(m_speed);
    bottom->addWidget(m_marks);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 2, 0, 0);
    rows->setSpacing(2);
    rows->addLayout(top);
    rows->addLayout(bottom);

    connect(m_slider, &QSlider::valueChanged, this, &TimeBar::moved);
    connect(m_back, &QToolButton::clicked, this, [this] { emit stepped(-1); });
    connect(m_forward, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(m_speed, &QComboBox::activated, this,
            [this](int item) { emit speedChosen(m_speed->itemData(item).toInt()); });
    connect(m_marks, &QComboBox::activated, this, &TimeBar::markChosen);
    connect(m_live, &QPushButton::clicked, this, &TimeBar::liveChosen);
    connect(m_close, &QPushButton::clicked, this, &TimeBar::closeChosen);
}

void TimeBar::Show(const STATE& state) {
    m_title->setText(state.title);
    {
        const QSignalBlocker quiet(m_slider);
        m_slider->setRange(0, state.count > 0 ? state.count - 1 : 0);
        m_slider->setValue(state.index);
    }
    m_slider->setEnabled(state.count > 1);
    m_time->setText(state.time);
    m_back->setEnabled(state.count > 0 && state.index > 0);
    m_forward->setEnabled(!state.live && (state.connected || state.index + 1 < state.count));
    m_live->setVisible(state.connected);
    m_live->setEnabled(!state.live);
    m_close->setVisible(!state.connected);
    m_speed->setEnabled(!state.live);
    const int item = m_speed->findData(state.live ? 0 : state.speed);
    if (item >= 0 && item != m_speed->currentIndex())
        m_speed->setCurrentIndex(item);
}

void TimeBar::ShowMarks(const std::vector<LOOK_BACK_MARK>& marks) {
    const std::uint64_t last = marks.empty() ? 0 : marks.back().time;
    if (marks.size() == m_markCount && last == m_lastMarkTime)
        return;
    m_markCount = marks.size();
    m_lastMarkTime = last;
    const QSignalBlocker quiet(m_marks);
    m_marks->clear();
    for (const LOOK_BACK_MARK& mark : marks)
        m_marks->addItem(QString::fromStdU16String(mark.text));
    m_marks->setCurrentIndex(-1);
    m_marks->setPlaceholderText(
        marks.empty() ? QStringLiteral("No findings or actions")
                      : QStringLiteral("Findings and actions (%1)").arg(marks.size()));
}
