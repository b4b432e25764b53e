#include "roles.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace varnock::fab::roles {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::string_view BaseOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

std::string_view ExtensionOf(std::string_view base) {
    const size_t dot = base.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
}

}  // namespace

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

namespace {

bool OneOf(std::string_view text, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// The number after `prefix` when `text` is the prefix and digits only (".g2", "gp1", "ly3").
std::optional<int> NumberAfter(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size() ||
        text.size() > prefix.size() + 3) {
        return std::nullopt;
    }
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data() + prefix.size(), end, number);
    if (error != std::errc() || at != end) {
        return std::nullopt;
    }
    return number;
}

// The words of a name, split at separators and where a capital follows a small letter or digit:
// "SE_SG_IF-V2.top.gbr" gives se, sg, if, v2, top, gbr; "EtchLayer2Bottom" gives etch,
// layer2, bottom.
std::vector<std::string> Words(std::string_view name) {
    std::vector<std::string> words(1);
    for (size_t k = 0; k < name.size(); ++k) {
        const char c = name[k];
        const bool separator = c == '.' || c == '_' || c == '-' || c == ' ';
        const bool capitalAfterLower = k > 0 && std::isupper(static_cast<unsigned char>(c)) &&
                                       (std::islower(static_cast<unsigned char>(name[k - 1])) ||
                                        std::isdigit(static_cast<unsigned char>(name[k - 1])));
        if ((separator || capitalAfterLower) && !words.back().empty()) {
            words.emplace_back();
        }
        if (!separator) {
            words.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (words.back().empty()) {
        words.pop_back();
    }
    return words;
}

bool AnyWord(const std::vector<std::string>& words,
             std::initializer_list<std::string_view> choices) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return OneOf(word, choices); });
}

}  // namespace

// A Gerber file's role from its name, after the conventions of the common design tools:
// Protel and Altium extensions, KiCad layer names, Eagle's and OrCAD's extensions, and words
// such as "top" or "outline".
Guess GuessFromName(std::string_view name) {
    const std::string lower = Lower(BaseOf(name));
    const std::string_view ext = ExtensionOf(lower);
    const std::vector<std::string> words = Words(BaseOf(name));
    if (OneOf(ext, {"gko", "gml", "dim", "oln", "bor"}) || Contains(lower, "edge_cuts") ||
        Contains(lower, "edge.cuts") ||
        AnyWord(words, {"outline", "outlines", "boardoutline", "edgecuts", "profile", "border",
                        "contour", "dimension"})) {
        return {FileRole::Profile};
    }
    if (NumberAfter(ext, "gd") || NumberAfter(ext, "gg") || OneOf(ext, {"ast", "asb", "fab"}) ||
        Contains(lower, "drill_map") || Contains(lower, "drillmap") ||
        AnyWord(words, {"fab", "assembly", "assy", "assem", "drawing", "fabrication", "drill"})) {
        return {FileRole::Drawing};
    }
    if (NumberAfter(ext, "gm") || Contains(lower, "mechanical") || AnyWord(words, {"mech"})) {
        return {FileRole::Mechanical};
    }
    // DesignSpark names its masks "Top Copper (Resist)".
    if (OneOf(ext, {"gts", "gbs", "smt", "smb", "stc", "sts"}) || Contains(lower, "mask") ||
        Contains(lower, "resist")) {
        return {FileRole::Mask};
    }
    if (OneOf(ext, {"gto", "gbo", "sst", "ssb", "plc", "pls"}) || Contains(lower, "silk") ||
        Contains(lower, "overlay") || AnyWord(words, {"legend"})) {
        return {FileRole::Legend};
    }
    if (OneOf(ext, {"gtp", "gbp", "crc", "crs"}) || Contains(lower, "paste") ||
        AnyWord(words, {"past"})) {
        return {FileRole::Paste};
    }
    if (OneOf(ext, {"gtl", "cmp", "top"}) || Contains(lower, "f_cu") || Contains(lower, "f.cu") ||
        AnyWord(words, {"top", "front", "toplayer", "component"})) {
        return {FileRole::Copper, Side::Top};
    }
    if (OneOf(ext, {"gbl", "sol", "bot"}) || Contains(lower, "b_cu") || Contains(lower, "b.cu") ||
        AnyWord(words, {"bottom", "bot", "back", "bottomlayer"})) {
        return {FileRole::Copper, Side::Bottom};
    }
    // Inner layers: Protel's .G1, .GP1, .ly2; KiCad's In1_Cu; Eagle's Ln1_Cu; Allegro's LAY2.
    for (std::string_view prefix : {"g", "gp", "ly"}) {
        if (auto n = NumberAfter(ext, prefix)) {
            return {FileRole::Copper, Side::Inner, *n};
        }
    }
    for (const std::string& word : words) {
        for (std::string_view prefix : {"in", "ln", "inner", "group", "midlayer", "lay"}) {
            if (auto n = NumberAfter(word, prefix)) {
                // KiCad's "In1_Cu" splits into "in1" and "cu", Eagle's "Ln1_Cu" likewise.
                if ((prefix != "in" && prefix != "ln") || Contains(lower, "cu")) {
                    return {FileRole::Copper, Side::Inner, *n};
                }
            }
        }
    }
    return {};
}

namespace {

// One layer comment's role: Allegro writes "G04 Layer: ETCH/TOP*", "G04 Layer: BOARD
// GEOMETRY/OUTLINE*" and the like. `sheet` is set for the drawing sheet's own frame.
std::optional<Guess> GuessFromComment(std::string layer, bool& sheet) {
    layer.erase(0, layer.find_first_not_of(' '));
    Guess guess;
    guess.rule = Rule::LayerComments;
    if (layer.starts_with("etch/")) {
        const std::string sub = layer.substr(5);
        guess.role = FileRole::Copper;
        if (sub == "top") {
            guess.side = Side::Top;
        } else if (sub == "bottom") {
            guess.side = Side::Bottom;
        } else {
            guess.side = Side::Inner;
            guess.innerName = sub;
        }
        return guess;
    }
    // "DRAWING FORMAT/OUTLINE" is the frame of the drawing sheet, not the board's outline.
    if (Contains(layer, "drawing format") || Contains(layer, "drawing_format")) {
        sheet = true;
        guess.role = FileRole::Drawing;
    } else if (Contains(layer, "outline") || Contains(layer, "design_outline")) {
        guess.role = FileRole::Profile;
    } else if (Contains(layer, "pastemask") || Contains(layer, "paste")) {
        guess.role = FileRole::Paste;
    } else if (Contains(layer, "soldermask")) {
        guess.role = FileRole::Mask;
    } else if (Contains(layer, "silkscreen")) {
        guess.role = FileRole::Legend;
    } else if (Contains(layer, "assembly") || Contains(layer, "dimension")) {
        guess.role = FileRole::Drawing;
    } else {
        return std::nullopt;
    }
    return guess;
}

}  // namespace

// A layer's role from every layer comment in the file's head. A film may hold several layers:
// copper makes it copper; the board's outline alone makes it the outline, and beside other
// layers (a drill drawing's figures) a drawing whose loop is looked for; a drawing sheet's
// frame alone is set aside.
std::optional<Guess> GuessFromComments(std::string_view text, bool& sheetOnly) {
    sheetOnly = false;
    const std::string_view head = text.substr(0, kSniffBytes);
    std::vector<Guess> guesses;
    bool sheets = false, others = false;
    for (size_t at = head.find("G04 Layer:"); at != std::string_view::npos;
         at = head.find("G04 Layer:", at + 10)) {
        const size_t end = head.find_first_of("*\r\n", at);
        const std::string layer = Lower(head.substr(
            at + 10, end == std::string_view::npos ? std::string_view::npos : end - at - 10));
        bool sheet = false;
        if (auto guess = GuessFromComment(layer, sheet)) {
            sheets = sheets || sheet;
            others = others || !sheet;
            guesses.push_back(std::move(*guess));
        } else {
            others = true;  // a layer of no role this reader knows (drill figures, notes)
        }
        if (guesses.size() + 1 > 64) {
            break;
        }
    }
    if (guesses.empty()) {
        return std::nullopt;
    }
    const auto first = [&](FileRole role) {
        return std::find_if(guesses.begin(), guesses.end(),
                            [role](const Guess& g) { return g.role == role; });
    };
    if (auto copper = first(FileRole::Copper); copper != guesses.end()) {
        return *copper;
    }
    if (auto profile = first(FileRole::Profile); profile != guesses.end()) {
        Guess guess = *profile;
        if (guesses.size() > 1 || others) {
            guess.role = FileRole::Drawing;
        }
        return guess;
    }
    sheetOnly = sheets && !others;
    return guesses.front();
}

// A file whose name and comments say nothing, judged by what it holds: pads and tracks are
// copper; pads alone are paste.
Guess GuessFromContent(const GerberFile& file) {
    Guess guess;
    const bool paths = !file.draws.empty() || !file.regions.empty();
    if (!file.flashes.empty() && paths) {
        guess.role = FileRole::Copper;
        guess.rule = Rule::CopperContent;
    } else if (!file.flashes.empty()) {
        guess.role = FileRole::Paste;
    }
    return guess;
}

namespace {

int LayerNumber(std::string_view field) {
    int n = 0;
    if (field.size() > 1 && (field[0] == 'L' || field[0] == 'l')) {
        std::from_chars(field.data() + 1, field.data() + field.size(), n);
    } else {
        std::from_chars(field.data(), field.data() + field.size(), n);
    }
    return n;
}

}  // namespace

// An X2 file function: "Copper,L2,Inr,Plane", "Profile,NP", "Plated,1,4,PTH"…
Function ReadFunction(std::string_view function) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t k = 0; k <= function.size(); ++k) {
        if (k == function.size() || function[k] == ',' || function[k] == '*') {
            fields.push_back(function.substr(start, k - start));
            start = k + 1;
            if (k < function.size() && function[k] == '*') {
                break;
            }
        }
    }
    if (fields.empty()) {
        return {};
    }
    const std::string_view kind = fields[0];
    if (kind == "Profile") {
        return {FileRole::Profile, 0, 0, 0, true};
    }
    if (kind == "Copper") {
        return {FileRole::Copper, fields.size() > 1 ? LayerNumber(fields[1]) : 0, 0, 0, true};
    }
    if (kind == "Plated" || kind == "NonPlated") {
        Function drill{FileRole::Drill, 0, 0, 0, true};
        if (kind == "Plated" && fields.size() > 2) {
            drill.spanFrom = LayerNumber(fields[1]);
            drill.spanTo = LayerNumber(fields[2]);
        }
        return drill;
    }
    if (kind == "Soldermask") {
        return {FileRole::Mask, 0, 0, 0, true};
    }
    if (kind == "Legend") {
        return {FileRole::Legend, 0, 0, 0, true};
    }
    if (kind == "Paste") {
        return {FileRole::Paste, 0, 0, 0, true};
    }
    if (OneOf(kind, {"AssemblyDrawing", "FabricationDrawing", "Drillmap", "ArrayDrawing"})) {
        return {FileRole::Drawing, 0, 0, 0, true};
    }
    return {};
}

bool LooksLikeGerber(std::string_view text) {
    const std::string_view head = text.substr(0, kSniffBytes);
    if (Contains(head, "%FS")) {
        return true;
    }
    // The older form with no header (RS-274D): its number format and apertures were handed
    // over in a separate table. It is a Gerber file all the same, one whose coordinates
    // cannot be read: moves and draws or flashes ended by '*', and nothing but text.
    const bool text_only = std::all_of(head.begin(), head.end(), [](char c) {
        return c == '\n' || c == '\r' || c == '\t' || (c >= ' ' && c < 127);
    });
    return text_only && (Contains(head, "D02*") || Contains(head, "D2*")) &&
           (Contains(head, "D01*") || Contains(head, "D1*") || Contains(head, "D03*") ||
            Contains(head, "D3*")) &&
           Contains(head, "X") && Contains(head, "Y");
}

bool LooksLikeExcellon(std::string_view text) {
    const std::string_view head = text.substr(0, kSniffBytes);
    if (head.starts_with("M48") || Contains(head, "\nM48")) {
        return true;
    }
    // Without a header: tool selections and coordinates, and nothing but printable text.
    const bool tools = head.starts_with("T") || Contains(head, "\nT");
    const bool hits = Contains(head, "\nX") || Contains(head, "\nY");
    const bool text_only = std::all_of(head.begin(), head.end(), [](char c) {
        return c == '\n' || c == '\r' || c == '\t' || (c >= ' ' && c < 127);
    });
    return tools && hits && text_only && Contains(head, "M30");
}

// The "LayerNumber" of a Gerber job file (JSON); only that one number is needed.
std::optional<int> JobLayerNumber(std::string_view text) {
    const size_t key = text.find("\"LayerNumber\"");
    if (key == std::string_view::npos) {
        return std::nullopt;
    }
    size_t at = key + 13;
    while (at < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == ':')) {
        ++at;
    }
    int n = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), n);
    if (error != std::errc() || end == text.data() + at || n < 1) {
        return std::nullopt;
    }
    return n;
}

// The side of a mask, legend or paste layer: its X2 function's last field, else its name.
LayerSide SideOfName(std::string_view name, std::string_view function) {
    if (function.find(",Top") != std::string_view::npos) {
        return LayerSide::Top;
    }
    if (function.find(",Bot") != std::string_view::npos) {
        return LayerSide::Bottom;
    }
    const std::string lower = Lower(BaseOf(name));
    const std::string_view ext = ExtensionOf(lower);
    const std::vector<std::string> words = Words(BaseOf(name));
    // Extensions first: a name's words may hold a stray "f" or "b".
    if (OneOf(ext, {"gts", "gto", "gtp", "smt", "plc", "crc", "stc", "sst"})) {
        return LayerSide::Top;
    }
    if (OneOf(ext, {"gbs", "gbo", "gbp", "smb", "pls", "crs", "sts", "ssb"})) {
        return LayerSide::Bottom;
    }
    // KiCad's F.Mask and B.SilkS, and words such as "top" or "bottom".
    if (AnyWord(words, {"top", "front", "toplayer", "component", "f"})) {
        return LayerSide::Top;
    }
    if (AnyWord(words, {"bottom", "bot", "back", "bottomlayer", "b"})) {
        return LayerSide::Bottom;
    }
    return LayerSide::None;
}

}  // namespace varnock::fab::roles
