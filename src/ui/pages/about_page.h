#pragma once
#include "ui/pages/page_base.h"

class CEditUrl;
class QLabel;

// Product name, version and web address.
class CPropPageAbout : public CPropertyPageBase {
    Q_OBJECT
public:
    explicit CPropPageAbout(QWidget* parent = nullptr);

    CEditUrl* m_url = nullptr; // 1038
};
