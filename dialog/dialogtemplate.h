#pragma once
// The quotation window's template: every control with its kind, place and size in dialog
// units, text and style, in tab order. The window is built from this one table.

#include <QFont>
#include <QHash>
#include <QStringView>

#include "output/buildconfig.h"

class QWidget;

namespace varnock {

enum class ControlKind { Choice, Edit, DefaultButton, Button, ListBox, Label, GroupBox, CheckBox };

enum ControlFlag : unsigned {
    TabStop = 1u << 0,
    Hidden = 1u << 1,
    ReadOnly = 1u << 2,
    LeftAligned = 1u << 3,  // edit text starts at the left instead of the centre
    Sunken = 1u << 4,       // label drawn in a sunken frame, text centred
};

struct ControlSpec {
    int id;  // control number; 0 for labels and frames, which have none
    ControlKind kind;
    int x, y, width, height;  // dialog units; a choice's height is that of its opened list
    QStringView text;         // caption of labels, buttons and check boxes
    unsigned flags;
    int buddy;  // for labels: the control the label names, 0 when none
};

// Caption and size (dialog units) of the window.
inline constexpr QStringView kDialogCaption = u"  Varnock Tiravel " VARNOCK_VERSION_NAME;
inline constexpr int kDialogWidth = 403;
inline constexpr int kDialogHeight = 214;

// "宋体" 10 pt where installed, else a Song-style CJK font, else any font that has Chinese.
QFont DialogFont();

// Converts dialog units to pixels for a font: a horizontal unit is a quarter of the average
// character width, a vertical unit an eighth of the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int x(int units) const;
    int y(int units) const;

private:
    int m_baseX;
    int m_baseY;
};

// Creates the controls of the table as children of `parent`, placed and styled, and returns
// them by control number. Labels are named "label<row>" and linked to the control they name.
QHash<int, QWidget*> CreateControls(QWidget* parent, const DialogUnits& units);

}  // namespace varnock
