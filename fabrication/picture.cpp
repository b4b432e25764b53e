/*
 * Writes the SVG document and keeps it within a byte limit. Draw sizes a canvas for the two views
 * side by side with a list of lines under them, writes the title and text alternative, then one
 * empty group per finding that carries the ids of the elements it measured, then the two views and
 * the lines. DrawPicture builds a fresh painter for each attempt, halving the piece budget until
 * the document fits.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>

#include "fabrication/painter.h"
#include "fabrication/svgtext.h"

namespace varnock::fab {

namespace svg {

std::string Painter::Draw() {
    std::string out;
    out.reserve(1 << 20);
    const double w = m_view.Width(), h = m_view.Height();
    // Text scales with the drawing: a 116 × 76 mm view gives a font of about 3.05 and a margin of
    // about 12.2.
    m_font = std::max(w, h) / 38;
    m_margin = m_font * 4;
    const double viewWidth = w + 2 * m_margin;
    const double listTop = h + 2 * m_margin + m_font * 2;
    // This count must match the lines written at the end: the no-board warning, the simplified
    // note and the capped set-aside labels.
    const size_t lines =
        std::min(kMostLabels, m_listed.size()) + (m_simplified ? 1 : 0) + (m_drawing.board ? 0 : 1);
    const double totalWidth = 2 * viewWidth;
    const double totalHeight = listTop + double(lines) * m_font * 1.5 + m_font;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" role=\"img\" ";
    out += "aria-labelledby=\"picture-title picture-desc\" viewBox=\"0 0 ";
    Num(out, totalWidth);
    out += ' ';
    Num(out, totalHeight);
    out += "\" width=\"";
    // The width is fixed at 1200 user pixels, and the height keeps the viewBox's aspect ratio.
    Num(out, std::round(1200));
    out += "\" height=\"";
    Num(out, std::round(1200 * totalHeight / totalWidth));
    out += "\" font-family=\"";
    out += kFont;
    out += "\">\n<title id=\"picture-title\">";
    out += Escape(m_texts.title);
    out += "</title>\n<desc id=\"picture-desc\">";
    for (const PictureFinding& finding : m_texts.findings) {
        out += Escape(finding.text);
        out += '\n';
    }
    for (const std::string& warning : m_texts.warnings) {
        out += Escape(warning);
        out += '\n';
    }
    out += "</desc>\n";
    // Each finding names the elements it measured.
    for (size_t k = 0; k < m_texts.findings.size(); ++k) {
        const PictureFinding& finding = m_texts.findings[k];
        // Finding ids are numbered from 1 in the order the findings are listed.
        out += "<g class=\"finding\" id=\"finding-" + std::to_string(k + 1) + "\" data-elements=\"";
        for (size_t e = 0; e < finding.elements.size(); ++e) {
            out += (e > 0 ? " " : "") + Escape(finding.elements[e]);
        }
        out += "\"><desc>" + Escape(finding.text) + "</desc></g>\n";
    }
    out += "<rect width=\"";
    Num(out, totalWidth);
    out += "\" height=\"";
    Num(out, totalHeight);
    out += "\" fill=\"";
    out += kBackground;
    out += "\"/>\n";
    View(out, true, m_margin, m_margin);
    // The bottom view starts one view width (view plus both margins) to the right of the top view.
    View(out, false, viewWidth + m_margin, m_margin);
    double y = listTop;
    const auto line = [&](const std::string& text, std::string_view colour) {
        out += "<text x=\"";
        Num(out, m_margin);
        out += "\" y=\"";
        Num(out, y);
        out += "\" font-size=\"";
        Num(out, m_font);
        out += "\" fill=\"";
        out += colour;
        out += "\">" + Escape(text) + "</text>\n";
        // Each line moves the next one down by one and a half font sizes.
        y += m_font * 1.5;
    };
    if (!m_drawing.board) {
        line(m_texts.noBoard, kWarn);
    }
    if (m_simplified) {
        line(m_texts.simplified, kFaint);
    }
    out += "<g id=\"set-aside-labels\">\n";
    for (size_t k = 0; k < m_listed.size() && k < kMostLabels; ++k) {
        line(m_listed[k], kFaint);
    }
    out += "</g>\n</svg>\n";
    return out;
}

}  // namespace svg

std::string DrawPicture(const BoardSummary& summary, const PictureTexts& texts,
                        const PictureLimits& limits) {
    if (!summary.drawing) {
        // A summary that keeps no drawing yields an empty string, not an empty picture.
        return {};
    }
    size_t pieces = limits.maxPieces;
    // The budget halves on each attempt, for example 40 000, 20 000 and so on down to 312. If even
    // the eighth document is over `maxBytes`, the result is empty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        svg::Painter painter(summary, texts, pieces);
        painter.ChainSlots();
        std::string svg = painter.Draw();
        if (svg.size() <= limits.maxBytes) {
            return svg;
        }
        pieces /= 2;
    }
    return {};
}

}  // namespace varnock::fab
