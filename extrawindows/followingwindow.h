#pragma once
// A window that shows figures of the main window's quotation ("数量与批次", "价格明细"): it
// follows each finished quotation, and while the quotation is not finished its figures stay,
// dimmed, under a line that says why.

#include <QDialog>
#include <memory>

#include "dialog/outdatednotice.h"
#include "pricing/headlessform.h"
#include "pricing/pricelist.h"

namespace varnock {

class FollowingWindow : public QDialog {
public:
    using QDialog::QDialog;

    // Shows `board`'s figures and raises the window; `current` says whether `board` is the
    // main window's finished quotation.
    void Open(const HeadlessForm& board, bool current);
    // Shows `board`, the main window's new finished quotation, if the window is open.
    void Follow(const HeadlessForm& board);
    // The main window's quotation is no longer finished: the figures dim.
    void MarkOutdated();
    // The list the figures are priced under from the next board on.
    void UsePriceList(std::shared_ptr<const PriceList> list) { m_list = std::move(list); }

protected:
    // Fills the window's figures from `board`.
    virtual void Present(const HeadlessForm& board) = 0;

    const PriceList& priceList() const { return m_list ? *m_list : BuiltInPriceList(); }

    // The line above the figures; made by the window with the widgets it dims.
    OutdatedNotice* m_outdated = nullptr;

private:
    std::shared_ptr<const PriceList> m_list;
};

}  // namespace varnock
