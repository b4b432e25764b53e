// The picture of what a scan read: it must show the loop that gave the length and width, the
// cut-outs that were counted, the frames and files that were set aside, stay well-formed XML
// whatever the file names hold, and stay within its size on boards of many pieces.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fabrication/board.h"
#include "fabrication/picture.h"
#include "output/fabricationtext.h"
#include "pricing/controls.h"
#include "quoting/fabricationjson.h"

namespace varnock {
namespace {

using fab::InputFile;

std::string C(double mm) {
    return std::to_string(std::llround(mm * 1e6));
}

std::string At(double x, double y, const char* op) {
    return "X" + C(x) + "Y" + C(y) + op + "*\n";
}

std::string Gerber(const std::string& body, const std::string& head = {}) {
    return head + "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.200*%\n%ADD12R,1.5X1.5*%\nD10*\n" + body +
           "M02*\n";
}

std::string Rect(double x0, double y0, double x1, double y1) {
    return At(x0, y0, "D02") + At(x1, y0, "D01") + At(x1, y1, "D01") + At(x0, y1, "D01") +
           At(x0, y0, "D01");
}

std::string Copper(double x0, double y0, double x1, double y1) {
    std::string body = "D12*\n";
    for (int k = 0; k < 12; ++k) {
        body += At(x0 + (x1 - x0) * (k % 4) / 3, y0 + (y1 - y0) * (k / 4) / 2, "D03");
    }
    return body + "D10*\n" + At(x0, y0, "D02") + At(x1, y1, "D01");
}

fab::BoardSummary Summarise(std::vector<InputFile> files) {
    return fab::Summarise(fab::InputFiles{std::move(files), {}, "board", {}});
}

QString Filled(const fab::BoardSummary& summary, int control) {
    for (const auto& [box, text] : FabricationFill(summary)) {
        if (box == control) {
            return text;
        }
    }
    return {};
}

// What the picture holds: each element by id with its attributes, the texts, and whether it
// parsed.
struct Parsed {
    std::map<QString, QXmlStreamAttributes> byId;
    QStringList texts;
    QString title, desc;
    QString error;
    int strokedTexts = 0;  // texts that carry or inherit a stroke other than "none"
};

Parsed Parse(const QByteArray& svg) {
    Parsed parsed;
    QXmlStreamReader xml(svg);
    QString element;
    // The stroke each open element passes on to what it holds ("" for none set).
    QStringList strokes;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            const QString id = xml.attributes().value(QStringLiteral("id")).toString();
            if (!id.isEmpty()) {
                parsed.byId[id] = xml.attributes();
            }
            const QString stroke = xml.attributes().hasAttribute(QStringLiteral("stroke"))
                                       ? xml.attributes().value(QStringLiteral("stroke")).toString()
                                   : strokes.isEmpty() ? QString()
                                                       : strokes.back();
            if (element == u"text") {
                if (!stroke.isEmpty() && stroke != u"none") {
                    ++parsed.strokedTexts;
                }
                parsed.texts << xml.readElementText();
            } else if (element == u"title" && parsed.title.isEmpty()) {
                parsed.title = xml.readElementText();
            } else if (element == u"desc" && parsed.desc.isEmpty()) {
                parsed.desc = xml.readElementText();
            } else {
                strokes.push_back(stroke);
            }
        } else if (xml.isEndElement() && !strokes.isEmpty()) {
            strokes.pop_back();
        }
    }
    if (xml.hasError()) {
        parsed.error = xml.errorString();
    }
    return parsed;
}

// The extent of the points of a path written with absolute M, L, H, V, A and Z commands.
struct Box {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

Box PathBox(const QString& d) {
    Box box;
    QChar command;
    std::vector<double> numbers;
    const auto flush = [&] {
        const auto add = [&](double x, double y) {
            box.minX = std::min(box.minX, x);
            box.maxX = std::max(box.maxX, x);
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
        };
        if (command == u'M' || command == u'L') {
            for (size_t k = 0; k + 1 < numbers.size(); k += 2) {
                add(numbers[k], numbers[k + 1]);
            }
        } else if (command == u'A') {
            for (size_t k = 0; k + 6 < numbers.size(); k += 7) {
                add(numbers[k + 5], numbers[k + 6]);
            }
        }
        numbers.clear();
    };
    QString number;
    for (QChar c : d + u' ') {
        if (c.isDigit() || c == u'.' || (c == u'-' && number.isEmpty())) {
            number += c;
            continue;
        }
        if (!number.isEmpty()) {
            numbers.push_back(number.toDouble());
            number.clear();
        }
        if (c.isLetter()) {
            flush();
            command = c;
        } else if (c == u'-') {
            number = c;
        }
    }
    flush();
    return box;
}

TEST(Picture, ShowsTheOutlineCutoutsSlotsAndFrame) {
    // A 200 × 100 board with two milled openings and a 5 mm slot, inside a panel frame.
    const fab::BoardSummary summary =
        Summarise({{"panel.GTL", Gerber(Copper(10, 10, 190, 90))},
                   {"panel.GBL", Gerber(Copper(10, 10, 190, 90))},
                   {"panel.GKO", Gerber(Rect(-10, -10, 210, 110) + Rect(0, 0, 200, 100) +
                                        Rect(50, 20, 90, 25) + Rect(110, 70, 150, 75))},
                   {"panel.drl", "M48\nMETRIC\nT1C1.0\n%\nT1\nX20.0Y50.0G85X25.0Y50.0\nM30\n"}});
    ASSERT_EQ(Filled(summary, ctl::BoardLength), u"200"_qs);
    ASSERT_EQ(Filled(summary, ctl::BoardWidth), u"100"_qs);
    const QByteArray svg = FabricationPicture(summary);
    const Parsed parsed = Parse(svg);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();

    // The outline drawn is the one measured: its extent is the length and width filled.
    ASSERT_TRUE(parsed.byId.contains(u"outline-top"_qs));
    const Box box =
        PathBox(parsed.byId.at(u"outline-top"_qs).value(QStringLiteral("d")).toString());
    EXPECT_EQ(FormatLength(box.maxX - box.minX), Filled(summary, ctl::BoardLength));
    EXPECT_EQ(FormatLength(box.maxY - box.minY), Filled(summary, ctl::BoardWidth));
    EXPECT_TRUE(parsed.texts.contains(u"长 200 mm"_qs)) << parsed.texts.join(u'|').toStdString();
    EXPECT_TRUE(parsed.texts.contains(u"宽 100 mm"_qs));
    // Labels are filled letters: none takes the dimension lines' stroke.
    EXPECT_EQ(parsed.strokedTexts, 0);

    // The two cut-outs counted in the CNC length are drawn and numbered; the slot too.
    for (const char16_t* id : {u"cutouts", u"cutout-1", u"cutout-2", u"slot-1", u"frame-1",
                               u"dim-length", u"dim-width", u"outline-bottom", u"copper-top"}) {
        EXPECT_TRUE(parsed.byId.contains(QString::fromUtf16(id)))
            << QString::fromUtf16(id).toStdString();
    }
    EXPECT_FALSE(parsed.byId.contains(u"cutout-3"_qs));
    EXPECT_TRUE(parsed.texts.contains(u"铣空 1"_qs));
    EXPECT_TRUE(parsed.texts.contains(u"铣空 2"_qs));
    EXPECT_TRUE(parsed.texts.contains(u"槽 1"_qs));
    EXPECT_TRUE(parsed.texts.contains(u"外框（已略过）"_qs));

    // The text alternative lists the findings, and each finding names what it measured.
    EXPECT_EQ(parsed.title, u"读取的板面：board"_qs);
    EXPECT_TRUE(parsed.desc.contains(u"板面长/mm：200（panel.GKO"_qs)) << parsed.desc.toStdString();
    EXPECT_TRUE(parsed.desc.contains(u"CNC"_qs));
    bool lengthLinked = false;
    for (const auto& [id, attributes] : parsed.byId) {
        if (id.startsWith(u"finding-") &&
            attributes.value(QStringLiteral("data-elements")) == u"outline-top dim-length") {
            lengthLinked = true;
        }
    }
    EXPECT_TRUE(lengthLinked);
}

// The JSON member a page takes the picture from: the SVG, and what each finding measured.
TEST(Picture, TheJsonMemberCarriesThePictureAndWhatEachFindingMeasured) {
    const fab::BoardSummary summary = Summarise({{"b.GTL", Gerber(Copper(5, 5, 95, 75))},
                                                 {"b.GBL", Gerber(Copper(5, 5, 95, 75))},
                                                 {"b.GKO", Gerber(Rect(0, 0, 100, 80))}});
    std::string json = "{";
    ASSERT_TRUE(quoting::AppendFabricationPicture(json, summary));
    json += "}";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject picture = document.object().value(u"picture").toObject();
    EXPECT_TRUE(picture.value(u"svg").toString().startsWith(u"<?xml"_qs));
    EXPECT_TRUE(Parse(picture.value(u"svg").toString().toUtf8()).error.isEmpty());
    QStringList length;
    for (const QJsonValue finding : picture.value(u"findings").toArray()) {
        if (finding.toObject().value(u"item").toString() == u"板面长/mm"_qs) {
            for (const QJsonValue element : finding.toObject().value(u"elements").toArray()) {
                length << element.toString();
            }
        }
    }
    EXPECT_EQ(length, (QStringList{u"outline-top"_qs, u"dim-length"_qs}));

    // A summary that keeps no drawing gives no member.
    std::string none;
    EXPECT_FALSE(quoting::AppendFabricationPicture(none, fab::BoardSummary{}));
    EXPECT_TRUE(none.empty());
}

TEST(Picture, LabelsWhatWasSetAsideAndMarksCopperOutside) {
    const fab::BoardSummary summary = Summarise({
        {"art01.art", Gerber(Copper(5, 5, 95, 75) + At(120, 40, "D03"), "G04 Layer: ETCH/TOP*\n")},
        {"art02.art", Gerber(Copper(5, 5, 95, 75), "G04 Layer: ETCH/BOTTOM*\n")},
        {"sheet<&\x01.art",
         Gerber(Rect(-300, -150, 462, 244), "G04 Layer: DRAWING FORMAT/OUTLINE*\n")},
        {"outline.art", Gerber(Rect(0, 0, 100, 80), "G04 Layer: BOARD GEOMETRY/OUTLINE*\n")},
    });
    const Parsed parsed = Parse(FabricationPicture(summary));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    // The sheet's frame is listed by name (its markup and control characters made harmless).
    EXPECT_TRUE(parsed.texts.contains(u"已略过：sheet<&\\x01.art"_qs))
        << parsed.texts.join(u'|').toStdString();
    // One pad of the top copper lies outside the 100 × 80 board.
    EXPECT_TRUE(parsed.byId.contains(u"outside-copper"_qs));
    EXPECT_TRUE(parsed.texts.contains(u"板外铜箔 1"_qs)) << parsed.texts.join(u'|').toStdString();
}

TEST(Picture, StaysWithinItsBoundsOnBoardsOfManyPieces) {
    // 120,000 short tracks on each copper layer.
    std::string tracks;
    for (int k = 0; k < 120000; ++k) {
        const double x = 5 + (k % 400) * 0.2, y = 5 + (k / 400) * 0.2;
        tracks += At(x, y, "D02") + At(x + 0.15, y + 0.1, "D01");
    }
    const fab::BoardSummary summary = Summarise({{"b.GTL", Gerber(tracks)},
                                                 {"b.GBL", Gerber(tracks)},
                                                 {"b.GKO", Gerber(Rect(0, 0, 100, 80))}});
    const QByteArray svg = FabricationPicture(summary);
    EXPECT_LE(svg.size(), 2'000'000);
    const Parsed parsed = Parse(svg);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.texts.contains(u"线条较多，图中已合并简化（数值不受影响）"_qs));
    // A tighter budget is kept too.
    fab::PictureTexts texts;
    const std::string small = fab::DrawPicture(summary, texts, {200'000, 4'000});
    EXPECT_FALSE(small.empty());
    EXPECT_LE(small.size(), 200'000u);
}

// An outline of 72,000 pieces (sides drawn in 5 µm steps) is thinned in the picture, its
// extent kept exact.
TEST(Picture, AnOutlineOfManyPiecesIsThinnedToItsExactExtent) {
    std::string body = At(0, 0, "D02");
    for (int k = 1; k <= 20000; ++k)
        body += At(k * 0.005, 0, "D01");
    for (int k = 1; k <= 16000; ++k)
        body += At(100, k * 0.005, "D01");
    for (int k = 1; k <= 20000; ++k)
        body += At(100 - k * 0.005, 80, "D01");
    for (int k = 1; k <= 16000; ++k)
        body += At(0, 80 - k * 0.005, "D01");
    const fab::BoardSummary summary = Summarise({{"b.GTL", Gerber(Copper(5, 5, 95, 75))},
                                                 {"b.GBL", Gerber(Copper(5, 5, 95, 75))},
                                                 {"b.GKO", Gerber(body)}});
    ASSERT_EQ(Filled(summary, ctl::BoardLength), u"100"_qs);
    const QByteArray svg = FabricationPicture(summary);
    EXPECT_LE(svg.size(), 200'000);
    const Parsed parsed = Parse(svg);
    ASSERT_TRUE(parsed.byId.contains(u"outline-top"_qs));
    const Box box =
        PathBox(parsed.byId.at(u"outline-top"_qs).value(QStringLiteral("d")).toString());
    EXPECT_EQ(FormatLength(box.maxX - box.minX), u"100"_qs);
    EXPECT_EQ(FormatLength(box.maxY - box.minY), u"80"_qs);
}

// Copper is drawn as the apertures made it: a track as wide as its round aperture, pads in
// their apertures' shapes and sizes. Numbers are in hundredths of a millimetre, the grid the
// picture uses when nothing needs simplifying.
TEST(Picture, CopperIsDrawnWithItsAperturesWidthsAndShapes) {
    const std::string copper =
        "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.5*%\n%ADD11R,2X1*%\n%ADD12O,1X3*%\n"
        "%ADD13C,0.8*%\n%ADD14P,2X4X45*%\n"
        "D10*\n" +
        At(10, 10, "D02") + At(90, 10, "D01") + "D11*\n" + At(20, 30, "D03") + "D12*\n" +
        At(40, 30, "D03") + "D13*\n" + At(60, 30, "D03") + "D14*\n" + At(80, 30, "D03") + "M02*\n";
    const fab::BoardSummary summary =
        Summarise({{"board.GTL", copper}, {"board.GKO", Gerber(Rect(0, 0, 100, 50))}});
    ASSERT_EQ(Filled(summary, ctl::BoardLength), u"100"_qs);
    const QByteArray svg = FabricationPicture(summary);
    ASSERT_TRUE(Parse(svg).error.isEmpty());
    // The copper-top group, up to the group that follows it.
    const qsizetype from = svg.indexOf("id=\"copper-top\"");
    ASSERT_GE(from, 0);
    const QByteArray top = svg.mid(from, svg.indexOf("</g>", from) - from);
    EXPECT_TRUE(
        top.contains("stroke-width=\"50\" stroke-linecap=\"round\" "
                     "stroke-linejoin=\"round\" d=\"M1000 1000L9000 1000\""))
        << top.toStdString();
    // 2 × 1 mm rectangle about (20, 30).
    EXPECT_TRUE(top.contains("d=\"M1900 2950h200v100h-200Z\"")) << top.toStdString();
    // 1 × 3 mm obround about (40, 30): straight sides 2 mm long, ends of radius 0.5 mm.
    EXPECT_TRUE(top.contains("d=\"M3950 3100v-200a50 50 0 0 1 100 0v200a50 50 0 0 1 -100 0Z\""))
        << top.toStdString();
    // A 0.8 mm circle about (60, 30).
    EXPECT_TRUE(top.contains("d=\"M5960 3000a40 40 0 1 0 80 0a40 40 0 1 0 -80 0Z\""))
        << top.toStdString();
    // A square 2 mm across its corners, turned 45°: corners 0.7071 mm out on each axis.
    EXPECT_TRUE(
        top.contains("d=\"M8070.71 3070.71L7929.29 3070.71L7929.29 2929.29L8070.71 2929.29Z\""))
        << top.toStdString();
}

// Real boards: the gerbv examples (when tools/gerbv-examples.sh has unpacked them and
// VARNOCK_GERBV_EXAMPLES names their folder) and the tests' own archive each give a picture
// that parses, within 2 MB, with the outline drawn where one was found.
TEST(Picture, RealBoardsGiveAPictureWithinTwoMegabytes) {
    std::vector<std::string> boards{std::string(VARNOCK_FIXTURES) + "/myboard.zip"};
    if (const char* folder = std::getenv("VARNOCK_GERBV_EXAMPLES")) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_directory()) {
                boards.push_back(entry.path().string());
            }
        }
    }
    for (const std::string& board : boards) {
        SCOPED_TRACE(board);
        const auto scanned = fab::ScanBoard({board});
        if (!std::holds_alternative<fab::BoardSummary>(scanned)) {
            continue;  // a set of test patterns without board files
        }
        const fab::BoardSummary& summary = std::get<fab::BoardSummary>(scanned);
        const QByteArray svg = FabricationPicture(summary);
        ASSERT_FALSE(svg.isEmpty());
        EXPECT_LE(svg.size(), 2'000'000);
        const Parsed parsed = Parse(svg);
        EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.byId.contains(u"outline-top"_qs), summary.shape.has_value());
    }
}

}  // namespace
}  // namespace varnock
