#pragma once
// What a board's fabrication files say about the values a quotation asks for: its size, layer
// count, outline shape and CNC length, slot length and name. Each value carries the file and
// the rule it came from, so that the user can judge it before taking it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fabrication/archive.h"
#include "fabrication/drawing.h"
#include "fabrication/excellon.h"
#include "fabrication/gerber.h"

namespace varnock::fab {

// What a file was taken to be.
enum class FileRole {
    Profile,       // the board outline
    Copper,        // a copper layer
    Drill,         // a drill file
    Mechanical,    // a mechanical layer
    Drawing,       // a fabrication, assembly or drill drawing
    Job,           // a Gerber job file
    Mask,          // solder mask
    Legend,        // silkscreen
    Paste,         // solder paste
    OtherGerber,   // a Gerber file of no role this reader knows
    Unreadable,    // a Gerber or drill file the reader could not use (see the warnings)
    Unrecognised,  // neither Gerber nor drill: reports, pictures, PDFs…
};

// How a value was found.
enum class Rule {
    X2Profile,        // the X2 file function Profile
    OutlineName,      // a file named as an outline
    MechanicalLayer,  // the closed loop of a mechanical layer that covers the copper
    DrawingLayer,     // the closed loop of a drawing that covers the copper
    CopperExtent,     // no outline: the extent of the copper layers
    X2Copper,         // X2 copper file functions
    JobFile,          // the layer number of a Gerber job file
    DrillSpan,        // the span of a plated drill file
    CopperNames,      // the names of the copper files
    CopperContent,    // files of no known name that hold pads and tracks, counted as copper
    LayerComments,    // the layer named in a file's own comments (G04 Layer: ETCH/TOP)
    DrillSlots,       // the slots of the drill files
};

struct Source {
    std::string file;  // several files are joined by ", "
    Rule rule;
};

struct BoardSize {
    double length = 0;  // mm, the longer side
    double width = 0;   // mm
};

struct OutlineShape {
    bool plainRectangle = false;
    double cncLength = 0;  // mm: the edge length to mill; cut-outs count, a plain outer
                           // rectangle does not
    int cutouts = 0;       // closed loops inside the outer one
};

template <class T>
struct Found {
    T value;
    Source source;
};

struct FileReport {
    std::string name;
    FileRole role;
    int layer = 0;  // a copper layer's number from its X2 attribute, when it has one
};

struct Warning {
    enum class Kind {
        NoOutline,          // size from the copper extents: the board may be larger
        OpenOutline,        // the outline does not close: size from its extent, shape unknown
        CandidateRejected,  // a mechanical layer or drawing whose loops do not fit the copper
        Panel,              // step and repeat: the file holds a panel
        LayerCount,         // a layer count the form has no entry for (`number`)
        Unreadable,         // a Gerber or drill file the reader stopped in (`detail`)
        Skipped,            // files left aside in the archive (`detail` names them)
        NoSize,             // neither outline nor copper: no size
        OutlineTooSmall,    // an outline file whose loops hold too little of the copper
        Frame,              // a larger loop around the board (a frame or panel) set aside
        TwoSets,            // copper files of two sets that nothing tells apart (`file`)
        SetAside,           // an older set's files set aside (`file`), the newest dated
                            // `detail`
        EntrySetAside,      // an archive entry that could not be read (`number`: the
                            // ReadProblem::Kind, `detail`: libzip's reason)
        DrillFormat,        // a drill file's digits can be read several ways and its hits
                            // settle none: slots left out (`file`)
        DrillFormatFound,   // a drill file without a declared format, read in the form its
                            // hits meet the copper in (`detail`: "3.5" or "3.5 LZ")
        TwoRevisions,       // folders of two revisions that nothing tells apart: every value
                            // left out (`file`: the folders)
        RevisionChosen,     // another revision's folders set aside (`file`), the one taken
                            // named in `detail`; `number` 0: by its revision, 1: by its date
        Duplicates,         // files of an inner archive equal to the loose ones, counted once
                            // (`detail` names them, `number` counts them)
        RoutedEdge,         // a drill file routes the board's edge: not counted as a slot
        DrawingSheet,       // a drawing sheet's frame (its layer comment says so), set aside
        DrilledCircles,     // circles in the outline that are drilled holes (`number`)
        CopperUnplaced,     // copper files (`file`) none of whose names or comments tells
                            // its side or layer: the layer count left out
        InnerOnly,          // only inner copper layers (`file`), no top or bottom: the layer
                            // count left out
    } kind;
    std::string file;
    double number = 0;
    std::string detail;
    std::variant<std::monostate, GerberError, DrillError> error;  // for Unreadable
};

struct BoardSummary {
    std::string name;  // the archive's base name
    std::optional<Found<BoardSize>> size;
    std::optional<Found<int>> layers;
    std::optional<Found<OutlineShape>> shape;
    std::optional<Found<double>> slotLength;
    std::vector<FileReport> files;
    std::vector<Warning> warnings;
    // The extent of the copper layers, when no outline gave the size (not a size: the board
    // may be larger).
    std::optional<BoardSize> copperExtent;
    // What was read, for drawing it; shared, never changed once the summary is made.
    std::shared_ptr<const BoardDrawing> drawing;
};

// Most path pieces, flashes and slot pieces kept for all the files of one scan together: the
// scan's memory stays within a few hundred MB for any input.
inline constexpr size_t kMaxScanPieces = 2'000'000;

// Reads what the files say. Files that are neither Gerber nor drill are reported, not read.
// Stops early, with what it has, when `cancel` is set.
BoardSummary Summarise(const InputFiles& input, const std::atomic<bool>* cancel = nullptr);

// The one entry point: reads `paths` (an archive, a folder or several files) and summarises
// them; a problem when they cannot be read, hold more shapes than a board has, none of them is
// a Gerber or drill file, or `cancel` was set.
std::variant<BoardSummary, ReadProblem> ScanBoard(const std::vector<std::string>& paths,
                                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace varnock::fab
