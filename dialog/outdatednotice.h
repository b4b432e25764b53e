#pragma once
// A window that follows the main window's quotation says so when that quotation is no longer
// finished: its figures are drawn dimmed, a line above them says why, and assistive technology
// hears it in each dimmed widget's description.

#include <QLabel>
#include <QList>
#include <QPointer>

namespace varnock {

class OutdatedNotice : public QLabel {
public:
    // `dimmed` are the widgets whose figures belong to the quotation.
    OutdatedNotice(QWidget* parent, QList<QWidget*> dimmed);

    void setOutdated(bool outdated);

private:
    QList<QPointer<QWidget>> m_dimmed;
};

// Draws `widget`'s texts in the disabled colours (or back in the normal ones), and tells
// assistive technology why, before its own description.
void ShowDimmed(QWidget& widget, bool dimmed, const QString& why);

// Sets the description assistive technology reads for `widget`, keeping a dimmed widget's
// reason in front of it.
void SetDescription(QWidget& widget, const QString& description);

}  // namespace varnock
