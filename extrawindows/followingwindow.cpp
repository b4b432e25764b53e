/*
 * Keeps a figures window in step with the main window's quotation: Open shows and raises it,
 * Follow refreshes it only while it is visible, MarkOutdated dims it.
 */
#include "followingwindow.h"

#include "dialog/messagebox.h"

namespace varnock {

void FollowingWindow::Open(const HeadlessForm& board, bool current) {
    Present(board);
    m_outdated->setOutdated(!current);
    show();
    KeepOnScreen(*this);
    raise();
    activateWindow();
}

void FollowingWindow::Follow(const HeadlessForm& board) {
    if (isVisible()) {
        Present(board);
        m_outdated->setOutdated(false);
    }
}

void FollowingWindow::MarkOutdated() {
    m_outdated->setOutdated(true);
}

}  // namespace varnock
