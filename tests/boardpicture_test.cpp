// The Gerber window's picture: shown beside the findings once the board is read, described
// for assistive technology, and the finding in focus outlined in it.

#include "windowfixture.h"

namespace {

// Tests get folder, dialog, realBoxExpected and kReadingTime from WindowTest unchanged; the
// subclass only gives them their own suite name.
class BoardPictureTest : public WindowTest {};

// Draws a closed rectangle in whole millimetres: a D02 move to the first corner, then four D01
// draws around it back to the start. Each coordinate is multiplied by 1,000,000 because the
// header's 4.6 format has six decimal places, so x = 40 is written X40000000.
std::string Rect(int x0, int y0, int x1, int y1) {
    const auto at = [](int x, int y, const char* op) {
        return "X" + std::to_string(x * 1000000) + "Y" + std::to_string(y * 1000000) + op + "*\n";
    };
    return at(x0, y0, "D02") + at(x1, y0, "D01") + at(x1, y1, "D01") + at(x0, y1, "D01") +
           at(x0, y0, "D01");
}

TEST_F(BoardPictureTest, TheFindingInFocusIsOutlinedInThePicture) {
    // Absolute 4.6 coordinates in millimetres, with aperture 10 a 0.2 round and aperture 11 a 1.5
    // square; D10 is selected so the outline rectangles are drawn with the round aperture.
    const std::string head = "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.2*%\n%ADD11R,1.5X1.5*%\nD10*\n";
    std::string copper = head + "D11*\n";
    // Eight square pads are flashed (D03) along y = 10 at x = 10, 20, …, 80, with the same copper
    // on the top and bottom layers.
    for (int k = 0; k < 8; ++k) {
        copper += "X" + std::to_string((10 + 10 * k) * 1000000) + "Y10000000D03*\n";
    }
    copper += "M02*\n";
    const QString archive = folder.filePath(u"板子.zip"_qs);
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 100 × 80 with one 20 × 10 milled opening.
        const std::string zip = varnock::testing::MakeZip(
            {{"b.GTL", copper},
             {"b.GBL", copper},
             {"b.GKO", head + Rect(0, 0, 100, 80) + Rect(40, 40, 60, 50) + "M02*\n"}});
        // The explicit size writes every byte of the zip, whatever bytes it holds.
        file.write(zip.data(), qint64(zip.size()));
    }
    realBoxExpected = true;  // the findings window is window-modal
    // Reading runs while the test waits: the window is looked up by object name until it appears
    // or kReadingTime runs out.
    dialog->ReadBoardFiles({archive});
    QDialog* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The assignment inside the lambda keeps the found window for the steps after the
            // wait.
            return bool((window = dialog->findChild<QDialog*>(u"fabricationWindow"_qs)) != nullptr);
        },
        kReadingTime));
    // The fill button becoming enabled is the sign used here that the board has been read and its
    // findings are in place.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bool(window->findChild<QPushButton*>(u"fill"_qs)->isEnabled()); },
        kReadingTime));
    auto* picture = window->findChild<QWidget*>(u"boardPicture"_qs);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(picture->accessibleName(), u"读取的板面图"_qs);
    // On failure the whole description is printed, so the missing text can be seen.
    EXPECT_TRUE(picture->accessibleDescription().contains(u"板面长/mm：100"_qs))
        << picture->accessibleDescription().toStdString();
    // From the start the length, the first finding measured, is outlined: the board's edge
    // and its dimension.
    EXPECT_EQ(picture->property("highlighted").toStringList(),
              (QStringList{u"outline-top"_qs, u"dim-length"_qs}));

    auto* findings = window->findChild<QTableWidget*>(u"findings"_qs);
    int cnc = -1;
    // Searches the first column for the CNC length label; if the label appears more than once, the
    // last matching row is kept.
    for (int row = 0; row < findings->rowCount(); ++row) {
        if (findings->item(row, 0)->text() == u"CNC长/mm"_qs) {
            cnc = row;
        }
    }
    ASSERT_GE(cnc, 0);
    // This is the perimeter of the 20 × 10 opening alone; the 100 × 80 outer edge would add 360
    // and is not part of this figure.
    EXPECT_EQ(findings->item(cnc, 1)->text(), u"60"_qs);  // 2 × (20 + 10)
    // The highlight is read straight after the cell changes with no wait, so it must follow the
    // current cell synchronously.
    findings->setCurrentCell(cnc, 1);
    EXPECT_EQ(picture->property("highlighted").toStringList(),
              (QStringList{u"outline-top"_qs, u"cutouts"_qs}));
    // Cancel closes the window-modal findings window so the test ends with nothing left open.
    window->findChild<QPushButton*>(u"cancel"_qs)->click();
}

}  // namespace
