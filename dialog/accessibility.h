#pragma once
// Accessibility for the choice boxes: a screen reader hears the box's label as its name and
// the chosen or typed text as its value. (On Linux Qt names an editable combo box after its
// current text and leaves the label to a relation that not every screen reader follows.)

namespace varnock {

// Installs the accessibility factory for choice boxes; safe to call more than once.
void InstallChoiceAccessibility();

}  // namespace varnock
