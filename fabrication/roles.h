#pragma once
// What a file of a board is, from its name, the layer comments its writer leaves in it, its
// X2 attributes or, failing those, what it holds: the conventions of the common design tools
// (Protel and Altium extensions, KiCad layer names, Eagle's and OrCAD's extensions, Allegro's
// layer comments, LibrePCB's and DesignSpark's names).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fabrication/board.h"

namespace varnock::fab::roles {

// How much of a file's head is looked at to tell what it is.
inline constexpr size_t kSniffBytes = 64 * 1024;

std::string Lower(std::string_view text);
std::string_view BaseOf(std::string_view path);
bool Contains(std::string_view text, std::string_view part);

enum class Side { None, Top, Bottom, Inner };

struct Guess {
    Guess(FileRole r = FileRole::OtherGerber, Side s = Side::None, int n = 0)
        : role(r), side(s), inner(n) {}
    FileRole role;
    Side side;
    int inner;
    std::string innerName;  // an inner layer named in words (Allegro's ETCH/GND)
    Rule rule = Rule::CopperNames;
};

// A Gerber file's role from its name.
Guess GuessFromName(std::string_view name);

// A layer's role from every layer comment in the file's head (G04 Layer: ETCH/TOP). A film may
// hold several layers: copper makes it copper; the board's outline alone makes it the outline,
// and beside other layers (a drill drawing's figures) a drawing whose loop is looked for.
// `sheetOnly` is set for a film that holds only a drawing sheet's frame.
std::optional<Guess> GuessFromComments(std::string_view text, bool& sheetOnly);

// A file whose name and comments say nothing, judged by what it holds: pads and tracks are
// copper; pads alone are paste.
Guess GuessFromContent(const GerberFile& file);

// What an X2 file function says.
struct Function {
    FileRole role = FileRole::OtherGerber;
    int layer = 0;
    int spanFrom = 0;
    int spanTo = 0;
    bool known = false;
};

// An X2 file function: "Copper,L2,Inr,Plane", "Profile,NP", "Plated,1,4,PTH"…
Function ReadFunction(std::string_view function);

// A Gerber file, with its format statement or in the older form without one (whose
// coordinates cannot be read: the reader says so).
bool LooksLikeGerber(std::string_view text);
bool LooksLikeExcellon(std::string_view text);

// The "LayerNumber" of a Gerber job file (JSON); only that one number is needed.
std::optional<int> JobLayerNumber(std::string_view text);

// The side of a mask, legend or paste layer: its X2 function's last field, else its name.
LayerSide SideOfName(std::string_view name, std::string_view function);

}  // namespace varnock::fab::roles
