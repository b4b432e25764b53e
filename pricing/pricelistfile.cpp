/*
 * Turns the shop's TOML price list into a PriceList and back. Reading first rewrites the raw text
 * with Shielded, has toml++ parse the result, then lets ReadDocument fill a copy of the built-in
 * list section by section. Each table is read through a Members, which records every key looked up
 * so that leftover keys can be refused, and texts taken from the parser pass through Text to undo
 * the rewriting. Any fault throws a Refusal that ParsePriceList catches once and turns into a
 * PriceListProblem with line and column, so only the first fault found is reported. PriceListText
 * writes the same sections in the order they are read, reusing the surcharge, door and shop key
 * tables, with a unit comment on each line.
 */
#include "pricelistfile.h"

#include <toml++/toml.h>
#include <QFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "boxes.h"
#include "controls.h"
#include "texts.h"

namespace varnock {

namespace {

// A refusal raised while a parsed document is read; caught once, in ParsePriceList.
struct Refusal {
    int line;
    int column;
    QString what;
};

// Throwing lets a reader at any depth stop at the first fault; a position of 0 is raised to 1 so a
// refusal always keeps PriceListProblem's count-from-1 rule.
[[noreturn]] void Refuse(const toml::source_region& where, const QString& what) {
    throw Refusal{std::max(1, int(where.begin.line)), std::max(1, int(where.begin.column)), what};
}

// toml++ 3.3 reaches __builtin_unreachable (undefined behaviour) when it asks whether one of
// some characters outside ASCII is white space: U+00A1 to U+0499 ("°", "é", "²"…), U+2C5E to
// U+3057 but U+3000 (the ideographic punctuation "、", "。", "「"…) and U+FB26 to U+FEFE, in
// any place where a value or key may end or white space may begin. The parser is given each such
// character moved to the supplementary private use area (U+F0000 plus the character), where the
// question has a defined answer, and every text read from it is moved back. Positions are counted
// in characters, so they stay as they are.
constexpr char32_t kShieldBase = 0xF0000;

// The characters for which is_non_ascii_horizontal_whitespace() of toml++ 3.3 falls through
// its table to the unreachable end: the same test as the library's, step by step.
bool Unsafe(char32_t c) {
    // Besides bounding the test, this keeps the block index at most 63 ((0xFEFF − 0xA0) / 0x3FA is
    // 63), so the shift below stays within 64 bits.
    if (c < 0xA0 || c > 0xFEFF) {
        return false;
    }
    // The range is cut into blocks of 0x3FA characters: é (U+00E9) falls in block 0, and 、
    // (U+3001) in block (0x3001 − 0xA0) / 0x3FA = 11.
    const auto block = (std::uint64_t(c) - 0xA0) / 0x3FA;
    // A set bit for the block answers false at once, and a clear bit goes on to the checks below;
    // for é, bit 0 is clear, it is none of the three single characters and block 0 is neither 5
    // nor 7, so it is unsafe.
    if ((std::uint64_t(1) << block) & 0x7FFFFFFFFFFFF75E) {
        return false;
    }
    if (c == 0xA0 || c == 0x3000 || c == 0xFEFF) {
        return false;
    }
    return block != 5 && block != 7;
}

// Here it only writes moved characters, which are U+F00A1 or above and so always take the
// four-byte branch: é moved to U+F00E9 is written F3 B0 83 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The text with the unsafe characters moved; nothing when it holds a character of the area
// they are moved to (no price list needs one). Bytes that are not UTF-8 are left for the
// parser to refuse.
std::optional<std::string> Shielded(std::string_view text, Refusal& refusal) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    // Counted in characters, each line from column 1, so a refusal here names the character's
    // place in the same terms as PriceListProblem.
    int line = 1, column = 1;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx means 1, 110xxxxx means 2, 1110xxxx
        // means 3 and 11110xxx means 4. A continuation byte, or 0xF8 and above, gives 0, which is
        // not a character.
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        // Starts from the lead byte's payload bits; the loop then shifts in six bits from each
        // continuation byte, so C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        // If the text ends mid-sequence or a byte is not 10xxxxxx, the lead byte alone is passed
        // through and the next byte is looked at afresh.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += text[i];
            ++i;
            continue;
        }
        // A character already in this plane would be taken for a moved one and changed by Text
        // (U+F00E9 would come back as é), so such a text is refused rather than shielded.
        if (c >= kShieldBase && c <= kShieldBase + 0xFFFF) {  // the whole private use plane
            refusal = Refusal{line, column, QStringLiteral("价目表里不能有私用区的字符")};
            return std::nullopt;
        }
        if (Unsafe(c)) {
            AppendUtf8(out, kShieldBase + c);
        } else {
            out.append(text.substr(i, length));
        }
        // Bytes passed through as not UTF-8 skip this count, because the continue above jumps past
        // it.
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        i += length;
    }
    return out;
}

// A text the parser gave back, with the moved characters in their places again.
QString Text(std::string_view utf8) {
    const QString read = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // A moved character is a surrogate pair whose high half is U+DB80 to U+DBBF.
    const bool moved = std::any_of(read.begin(), read.end(), [](QChar c) {
        return c.unicode() >= QChar::highSurrogate(kShieldBase) &&
               c.unicode() <= QChar::highSurrogate(kShieldBase + 0xFFFF);
    });
    // A text with no moved character is returned as decoded, without the UCS-4 round trip.
    if (!moved) {
        return read;
    }
    QList<uint> code = read.toUcs4();
    for (uint& c : code) {
        // Only a character whose unmoved form Unsafe picks is moved back, which is the inverse of
        // Shielded: U+F00E9 becomes U+00E9.
        if (c > kShieldBase && Unsafe(char32_t(c - kShieldBase))) {
            c -= kShieldBase;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code.constData()), code.size());
}

QString FromKey(const toml::key& key) {
    return Text(key.str());
}

// The members of one table, each taken once; whatever is left over is an unknown key.
class Members {
public:
    // Holds a reference to the table, so a Members must not outlive it. `path` is the dotted name
    // put before keys in refusals, and is empty at the top level.
    Members(const toml::table& table, QString path) : m_table(table), m_path(std::move(path)) {}

    // Records the key as taken whether or not the table has it, so an optional key that is present
    // is not later counted unknown. Returns null when the key is absent.
    const toml::node* Find(std::string_view key) {
        m_taken.emplace_back(key);
        return m_table.get(key);
    }

    // A missing key has no place of its own, so it is refused at the table's place: a [cnc]
    // without rate gives "[cnc] 缺少 rate".
    const toml::node& Need(std::string_view key) {
        const toml::node* node = Find(key);
        if (!node) {
            Refuse(m_table.source(), Concat(Where(), u"缺少 ", Text(key)));
        }
        return *node;
    }

    double Number(std::string_view key) { return NumberOf(Need(key), Name(key)); }

    // A present value that is not a table is refused at that value, for example `sample = 3`.
    const toml::table& Table(std::string_view key) {
        const toml::node& node = Need(key);
        if (!node.is_table()) {
            Refuse(node.source(), Concat(Name(key), u" 应是一个表"));
        }
        return *node.as_table();
    }

    // Refuses the first member (in the file's order) that was not asked for.
    void RefuseUnknown() const {
        // Call this after every lookup the table will get; a key looked up only afterwards would
        // already have been refused as unknown.
        std::vector<const toml::key*> unknown;
        for (const auto& [key, node] : m_table) {
            if (std::find(m_taken.begin(), m_taken.end(), key.str()) == m_taken.end()) {
                unknown.push_back(&key);
            }
        }
        if (unknown.empty()) {
            return;
        }
        // Iteration runs in key order, so the earliest key by line, then column, is picked, and
        // the user is shown the first unknown key as it appears in the file.
        const auto first = std::min_element(unknown.begin(), unknown.end(), [](auto* a, auto* b) {
            return std::pair(a->source().begin.line, a->source().begin.column) <
                   std::pair(b->source().begin.line, b->source().begin.column);
        });
        Refuse((*first)->source(), Concat(u"未知的项 ", Name((*first)->str())));
    }

    // For example, key rate under path cnc gives "cnc.rate"; at the top level the key stands
    // alone.
    QString Name(std::string_view key) const {
        return m_path.isEmpty() ? Text(key) : Concat(m_path, u'.', Text(key));
    }

    // Static so that tables without a fixed key set, such as the surcharge tables, can check their
    // values without a Members.
    static double NumberOf(const toml::node& node, const QString& name) {
        if (!node.is_number()) {
            Refuse(node.source(), Concat(name, u" 应是一个数"));
        }
        // An integer is taken as the nearest double, whatever its size.
        const double value =
            node.is_integer() ? double(node.as_integer()->get()) : node.as_floating_point()->get();
        // A float may be inf or nan and is refused here; an integer always converts to a finite
        // double.
        if (!std::isfinite(value)) {
            Refuse(node.source(), Concat(name, u" 应是一个有限的数"));
        }
        // Every number in a list is zero or more; −0.0 compares equal to 0 and passes.
        if (value < 0) {
            Refuse(node.source(), Concat(name, u" 不能是负数"));
        }
        return value;
    }

private:
    // Prefix for a missing-key refusal: "[film] " for a section, and nothing at the top level,
    // where the key alone names the place.
    QString Where() const { return m_path.isEmpty() ? QString() : Concat(u"[", m_path, u"] "); }

    const toml::table& m_table;
    QString m_path;
    std::vector<std::string> m_taken;
};

// The table's members in the order the file gives them (toml++ keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    for (const auto& [key, node] : table) {
        members.emplace_back(&key, &node);
    }
    // Keys of an inline table share a line, so the column decides their order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->source().begin.line, a.first->source().begin.column) <
               std::pair(b.first->source().begin.line, b.first->source().begin.column);
    });
    return members;
}

// The layer table's fields: file key, member.
struct LayerField {
    std::string_view key;
    // ReadLayers fills each named member in one loop; PriceListText writes the same keys one by
    // one by name.
    double LayerRates::*member;
};
// Every key here is required in each layer section and is read with Number, so it cannot be
// negative; multilayer, a boolean, is read separately.
constexpr LayerField kLayerFields[]{
    {"rate", &LayerRates::rate},
    {"cost", &LayerRates::costPerCm2},
    {"films", &LayerRates::films},
    {"sample_minimum", &LayerRates::sampleMinimum},
    {"sample_cost_floor", &LayerRates::sampleCostFloor},
    {"sample_notice", &LayerRates::sampleNoticeAmount},
    {"repeat_minimum", &LayerRates::followUpMinimum},
};

// The surcharge tables: file key and box.
struct SurchargeTable {
    std::string_view key;
    int control;
};
// The tables are read in this order, and PriceListText indexes its headings in the same order.
constexpr SurchargeTable kSurchargeTables[]{
    {"finish", ctl::Finish},
    {"silkscreen", ctl::SilkLayers},
    {"line", ctl::Line},
    {"hole", ctl::Hole},
};

void ReadLayers(const toml::table& table, PriceList& list) {
    // Only layer texts the built-in list knows may be priced, and each of them must be.
    const PriceList& builtIn = BuiltInPriceList();
    // The list starts as a copy of the built-in list, so the copied rows are dropped and the
    // file's rows are added in file order.
    list.layers.clear();
    for (const auto& [key, node] : InFileOrder(table)) {
        const QString text = FromKey(*key);
        if (!builtIn.FindLayer(text)) {
            Refuse(key->source(),
                   Concat(u"未知的板层 \"", text, u"\"：可定价的板层是", PricedLayerNames(u"和 ")));
        }
        if (!node->is_table()) {
            Refuse(node->source(), Concat(u"layers.\"", text, u"\" 应是一个表"));
        }
        Members members(*node->as_table(), Concat(u"layers.\"", text, u'"'));
        LayerRates row;
        row.text = text;
        for (const LayerField& field : kLayerFields) {
            // A missing field is refused at its section, for example `[layers."<text>"] 缺少 rate`.
            row.*field.member = members.Number(field.key);
        }
        const toml::node& multilayer = members.Need("multilayer");
        if (!multilayer.is_boolean()) {
            Refuse(multilayer.source(), Concat(members.Name("multilayer"), u" 应是 true 或 false"));
        }
        row.multilayer = multilayer.as_boolean()->get();
        // multilayer is the last key asked for, so any other key in the section is refused here.
        members.RefuseUnknown();
        list.layers.push_back(std::move(row));
    }
    // Checked only after all rows are read, and refused at the [layers] table's place because the
    // missing layer has no place in the file.
    for (const LayerRates& row : builtIn.layers) {
        if (!list.FindLayer(row.text)) {
            Refuse(table.source(), Concat(u"[layers] 缺少 \"", row.text, u'"'));
        }
    }
}

void ReadFilm(const toml::table& table, PriceList& list) {
    Members members(table, QStringLiteral("film"));
    list.filmPricePerCm2 = members.Number("price");
    list.filmMinimum = members.Number("minimum");
    list.filmBands.clear();
    // price, minimum and bands are all required; bands may be an empty array.
    const toml::node& bands = members.Need("bands");
    if (!bands.is_array()) {
        Refuse(bands.source(), QStringLiteral("film.bands 应是一个数组"));
    }
    for (const toml::node& band : *bands.as_array()) {
        if (!band.is_table()) {
            Refuse(band.source(),
                   QStringLiteral("film.bands 的每一项应是 { from = …, minimum = … }"));
        }
        // Each band must be a table holding exactly from and minimum.
        Members fields(*band.as_table(), QStringLiteral("film.bands"));
        const FilmBand read{fields.Number("from"), fields.Number("minimum")};
        fields.RefuseUnknown();
        // from must grow strictly: after from = 300, a band with from = 300 or 200 is refused.
        if (!list.filmBands.empty() && !(read.from > list.filmBands.back().from)) {
            Refuse(band.source(), QStringLiteral("film.bands 的 from 应逐项增大"));
        }
        list.filmBands.push_back(read);
    }
    members.RefuseUnknown();
}

// Any key is an entry text, so there is no unknown-key check, only NumberOf on each value. The
// rows replace the copied built-in rows in file order, and a refusal names an entry as
// finish."<entry>".
void ReadSurcharges(const toml::table& table, std::string_view key, std::vector<Surcharge>& rows) {
    rows.clear();
    for (const auto& [entry, node] : InFileOrder(table)) {
        const QString name = Concat(Text(key), u".\"", FromKey(*entry), u'"');
        rows.push_back({FromKey(*entry), Members::NumberOf(*node, name)});
    }
}

// Only boxes named in [choices] are replaced; the others keep the built-in entries copied into the
// list. A box's place in ChoiceBoxes() is its index into list.choices, the same index
// PriceListText writes by.
void ReadChoices(const toml::table& table, PriceList& list) {
    const auto boxes = ChoiceBoxes();
    for (const auto& [key, node] : InFileOrder(table)) {
        const QString name = FromKey(*key);
        const auto box =
            std::find_if(boxes.begin(), boxes.end(), [&](const Box* b) { return b->key == name; });
        if (box == boxes.end()) {
            Refuse(key->source(), Concat(u"未知的项 choices.", name));
        }
        if (!node->is_array()) {
            Refuse(node->source(), Concat(u"choices.", name, u" 应是一个字符串数组"));
        }
        const toml::array& entries = *node->as_array();
        if (entries.empty()) {
            Refuse(node->source(), Concat(u"choices.", name, u" 是空的：一个选项列表至少要有一项"));
        }
        std::vector<QString>& list_entries = list.choices[size_t(box - boxes.begin())];
        list_entries.clear();
        for (const toml::node& entry : entries) {
            if (!entry.is_string()) {
                Refuse(entry.source(), Concat(u"choices.", name, u" 的每一项应是一个字符串"));
            }
            const std::string& text = entry.as_string()->get();
            list_entries.push_back(Text(text));
        }
    }
}

// A surcharge entry the built-in list neither offers nor prices is new to the shop: it joins its
// box's list, after the entries already there.
void OfferNewEntries(PriceList& list) {
    // This runs after ReadChoices, so the file's own choice order is kept. A finish row "X" that
    // neither the finish box's choices nor the built-in finish rows hold is appended, while a row
    // the built-in list prices but the file's choices leave out stays off the list.
    const PriceList& builtIn = BuiltInPriceList();
    for (const SurchargeTable& table : kSurchargeTables) {
        const auto boxes = ChoiceBoxes();
        const size_t b =
            size_t(std::find_if(boxes.begin(), boxes.end(),
                                [&](const Box* box) { return box->control == table.control; }) -
                   boxes.begin());
        std::vector<QString>& entries = list.choices.at(b);
        for (const Surcharge& row : *list.Surcharges(table.control)) {
            const bool offered =
                std::find(entries.begin(), entries.end(), row.text) != entries.end();
            const auto* known = builtIn.Surcharges(table.control);
            const bool priced = std::any_of(known->begin(), known->end(),
                                            [&](const Surcharge& k) { return k.text == row.text; });
            if (!offered && !priced) {
                entries.push_back(row.text);
            }
        }
    }
}

// The door's limits: file key and member.
struct DoorField {
    std::string_view key;
    double DoorLimits::*member;
    // PriceListText writes this after the key; reading ignores it.
    std::string_view comment;
};
// Every door key is optional, and a missing one keeps the limit copied from the built-in list.
constexpr DoorField kDoorFields[]{
    {"length", &DoorLimits::length, "mm：网页报价接受的最大板长"},
    {"width", &DoorLimits::width, "mm：最大板宽"},
    {"quantity", &DoorLimits::quantity, "块：最大数量"},
    {"cnc", &DoorLimits::cnc, "mm：每块板最大的 CNC 长度"},
    {"slot", &DoorLimits::slot, "mm：每块板最大的槽孔长度"},
    {"up_to", &DoorLimits::upTo, "块：数量探索最多算到的数量"},
    {"quantities", &DoorLimits::quantities, "个：一张数量表最多的数量"},
};

void ReadDoor(const toml::table& table, PriceList& list) {
    Members members(table, QStringLiteral("door"));
    for (const DoorField& field : kDoorFields) {
        if (const toml::node* node = members.Find(field.key)) {
            const double value = Members::NumberOf(*node, members.Name(field.key));
            // NumberOf has already refused negatives, so this check adds the refusal of 0.
            if (!(value > 0)) {
                Refuse(node->source(), Concat(members.Name(field.key), u" 应大于 0"));
            }
            list.door.*field.member = value;
        }
    }
    members.RefuseUnknown();
}

// The shop's details: file key and member.
struct ShopField {
    std::string_view key;
    QString ShopDetails::*member;
    std::string_view comment;
};
// Optional like the door keys, so a missing one keeps the built-in text.
constexpr ShopField kShopFields[]{
    {"name", &ShopDetails::name, "店名，印在给客户的报价单上"},
    {"address", &ShopDetails::address, "地址"},
    {"telephone", &ShopDetails::telephone, "电话"},
};

void ReadShop(const toml::table& table, PriceList& list) {
    Members members(table, QStringLiteral("shop"));
    for (const ShopField& field : kShopFields) {
        if (const toml::node* node = members.Find(field.key)) {
            if (!node->is_string()) {
                Refuse(node->source(), Concat(members.Name(field.key), u" 应是一个字符串"));
            }
            list.shop.*field.member = Text(node->as_string()->get());
        }
    }
    members.RefuseUnknown();
}

PriceList ReadDocument(const toml::table& document) {
    if (document.empty()) {
        Refuse(document.source(), QStringLiteral("价目表是空的"));
    }
    // The file's values overwrite a copy of the built-in list, so anything the file may leave out
    // (choices, door, shop and their members) keeps its built-in value.
    PriceList list = BuiltInPriceList();
    Members top(document, QString());
    const toml::node& name = top.Need("name");
    if (!name.is_string() || name.as_string()->get().empty()) {
        Refuse(name.source(), QStringLiteral("name 应是价目表的名称（一个不空的字符串）"));
    }
    list.name = Text(name.as_string()->get());
    // Cleared so that a file without effective has no date, rather than the built-in one.
    list.effective = QDate();
    if (const toml::node* effective = top.Find("effective")) {
        if (!effective->is_date()) {
            Refuse(effective->source(), QStringLiteral("effective 应是一个日期，例如 2027-03-01"));
        }
        const toml::date date = effective->as_date()->get();
        list.effective = QDate(int(date.year), int(date.month), int(date.day));
        // A date QDate cannot hold is refused at the value.
        if (!list.effective.isValid()) {
            Refuse(effective->source(), QStringLiteral("effective 不是一个有效的日期"));
        }
    }
    // Required sections are read through Table, which refuses a missing one; the order of reads
    // decides which fault is reported when there are several.
    ReadLayers(top.Table("layers"), list);
    {
        Members sample(top.Table("sample"), QStringLiteral("sample"));
        list.sampleArea = sample.Number("area");
        list.sampleBoards = sample.Number("boards");
        sample.RefuseUnknown();
    }
    {
        Members batch(top.Table("direct_batch"), QStringLiteral("direct_batch"));
        list.directBatchArea = batch.Number("area");
        batch.RefuseUnknown();
    }
    ReadFilm(top.Table("film"), list);
    {
        Members cnc(top.Table("cnc"), QStringLiteral("cnc"));
        list.cncRatePerMm = cnc.Number("rate");
        cnc.RefuseUnknown();
    }
    {
        Members slot(top.Table("slot"), QStringLiteral("slot"));
        list.slotRatePerMm = slot.Number("rate");
        slot.RefuseUnknown();
    }
    // All four surcharge tables are required, and each may be empty.
    for (const SurchargeTable& table : kSurchargeTables) {
        ReadSurcharges(top.Table(table.key), table.key, *list.Surcharges(table.control));
    }
    if (const toml::node* choices = top.Find("choices")) {
        if (!choices->is_table()) {
            Refuse(choices->source(), QStringLiteral("choices 应是一个表"));
        }
        ReadChoices(*choices->as_table(), list);
    }
    // door and shop share one shape: an optional table handed to its own reader.
    for (const auto& [key, read] : {std::pair{std::string_view("door"), &ReadDoor},
                                    std::pair{std::string_view("shop"), &ReadShop}}) {
        if (const toml::node* node = top.Find(key)) {
            if (!node->is_table()) {
                Refuse(node->source(), Concat(Text(key), u" 应是一个表"));
            }
            read(*node->as_table(), list);
        }
    }
    // This comes last, after every top-level key has been looked up, optional ones included.
    top.RefuseUnknown();
    OfferNewEntries(list);
    return list;
}

// --- Writing ---------------------------------------------------------------------------------

std::string Number(double value) {
    // Thirty-two bytes hold any double's shortest or scientific form, so to_chars has room here.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, size_t(result.ptr - buffer));
    // The shortest form of a whole number may have neither point nor exponent
    // ("123456789012345680000"): TOML reads that as an integer, which must fit 64 bits. From
    // 2^53 on it is written with an exponent instead, which reads back as the same double.
    if (text.find_first_of(".e") == std::string_view::npos && std::fabs(value) >= 0x1p53) {
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text = std::string_view(buffer, size_t(result.ptr - buffer));
    }
    return std::string(text);
}

std::string Quoted(QStringView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += u'\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += QLatin1String("\\u00");
            out += QLatin1Char(kHex[u >> 4]);
            out += QLatin1Char(kHex[u & 0xF]);
        } else {
            out += c;
        }
    }
    out += u'"';
    return out.toStdString();
}

void Commented(std::string& out, std::string line, std::string_view comment) {
    // Pads to 26 characters with at least one space before "#": "rate = 1.5" (10 characters) gets
    // 16 spaces, and a longer line gets just one.
    line.resize(std::max<size_t>(line.size() + 1, 26), ' ');
    out += line + "# " + std::string(comment) + '\n';
}

void Line(std::string& out, std::string_view key, double value, std::string_view comment) {
    Commented(out, std::string(key) + " = " + Number(value), comment);
}

}  // namespace

QString PriceListProblem::Message() const {
    return Concat(u"价目表 ", source, u" 第 ", QString::number(line), u" 行第 ",
                  QString::number(column), u" 列：", what);
}

std::variant<PriceList, PriceListProblem> ParsePriceList(std::string_view text,
                                                         const QString& source) {
    // Place 1, 1 is only a default; Shielded fills this only when it refuses.
    Refusal unusable{1, 1, {}};
    const auto shielded = Shielded(text, unusable);
    if (!shielded) {
        return PriceListProblem{source, unusable.line, unusable.column, unusable.what};
    }
    try {
        // Parsed from the shielded copy; toml::parse throws parse_error on bad TOML, and the first
        // catch below turns that into a problem at the parser's place.
        const toml::table document = toml::parse(*shielded, source.toStdString());
        return ReadDocument(document);
    } catch (const toml::parse_error& error) {
        return PriceListProblem{source, std::max(1, int(error.source().begin.line)),
                                std::max(1, int(error.source().begin.column)),
                                Concat(u"不是有效的 TOML（", Text(error.description()), u"）")};
    } catch (const Refusal& refusal) {
        return PriceListProblem{source, refusal.line, refusal.column, refusal.what};
    }
}

std::variant<PriceList, PriceListProblem> LoadPriceListFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return PriceListProblem{path, 1, 1, Concat(u"无法读取：", file.errorString())};
    }
    // Reading one byte past the limit tells an oversized file apart without reading all of it:
    // with the 1 MiB limit, reading 1048577 bytes means the file is too large, reported as over
    // 1024 KB.
    const QByteArray bytes = file.read(kMaxPriceListBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        return PriceListProblem{path, 1, 1, Concat(u"无法读取：", file.errorString())};
    }
    if (bytes.size() > kMaxPriceListBytes) {
        return PriceListProblem{
            path, 1, 1,
            Concat(u"文件太大：价目表不超过 ", QString::number(kMaxPriceListBytes / 1024), u" KB")};
    }
    return ParsePriceList(std::string_view(bytes.constData(), size_t(bytes.size())), path);
}

std::string PriceListText(const PriceList& list) {
    std::string out;
    out += "# Varnock Tiravel 价目表。金额的单位是元（￥），面积是 cm²，长度是 mm。\n";
    out += "# 改动后用 varnock-quote --price-list 文件 试算，或在窗口的 价目表 中打开。\n\n";
    out += "name = " + Quoted(list.name) + '\n';
    // A list without a date is written with effective as a comment, so it reads back without a
    // date too.
    if (list.effective.isValid()) {
        out += "effective = " + list.effective.toString(u"yyyy-MM-dd").toStdString() +
               "   # 生效日期\n";
    } else {
        out += "# effective = 2027-03-01   # 生效日期（可不写）\n";
    }
    out += "\n# 每种板层一节；价目表须为" + PricedLayerNames(u"和 ").toStdString() + "各写一节。\n";
    for (const LayerRates& row : list.layers) {
        // The layer text is written as a quoted key, so any text forms a valid key.
        out += "[layers." + Quoted(row.text) + "]\n";
        Line(out, "rate", row.rate, "客户单价 ￥/cm²");
        Line(out, "cost", row.costPerCm2, "生产成本 ￥/cm²");
        Line(out, "films", row.films, "菲林张数（双面字符另加 1 张）");
        Line(out, "sample_minimum", row.sampleMinimum, "样板最低收费 ￥");
        Line(out, "sample_cost_floor", row.sampleCostFloor, "样板成本至少按此计 ￥");
        Line(out, "sample_notice", row.sampleNoticeAmount,
             "样板总额等于此数时提示按最低消费计收 ￥");
        Line(out, "repeat_minimum", row.followUpMinimum, "后续订购最低收费 ￥");
        Commented(out, std::string("multilayer = ") + (row.multilayer ? "true" : "false"),
                  "多层板：直接批量时提示风险");
        out += '\n';
    }
    out += "[sample]\n";
    Line(out, "area", list.sampleArea, "cm²：样板最低收费所含的面积");
    Line(out, "boards", list.sampleBoards, "块：样板最低收费所含的块数");
    out += "\n[direct_batch]\n";
    Line(out, "area", list.directBatchArea, "cm²：直接批量的订购总面积须大于此数");
    out += "\n[film]\n";
    Line(out, "price", list.filmPricePerCm2, "￥/cm²，每张菲林");
    Line(out, "minimum", list.filmMinimum, "￥：菲林费最低收费");
    out += "# 板长或板宽达到 from mm 时菲林费的最低收费（￥）；from 逐项增大。\n";
    out += "bands = [";
    for (size_t i = 0; i < list.filmBands.size(); ++i) {
        // The bands form one inline array, such as bands = [ { from = 300, minimum = 50 } ]; an
        // empty list gives bands = [].
        out += i ? ", " : " ";
        out += "{ from = " + Number(list.filmBands[i].from) +
               ", minimum = " + Number(list.filmBands[i].minimum) + " }";
    }
    out += list.filmBands.empty() ? "]\n" : " ]\n";
    out += "\n[cnc]\n";
    Line(out, "rate", list.cncRatePerMm, "￥/mm，每块板的 CNC 长度");
    out += "\n[slot]\n";
    Line(out, "rate", list.slotRatePerMm, "￥/mm，每块板的槽孔长度");

    // One heading per entry of kSurchargeTables, taken by index, so the two must keep the same
    // order and count.
    const char* const headings[]{
        "# 抗氧化的加价，￥/cm²。不在选项列表中的新项会加到列表末尾。\n",
        "# 字符图层的加价，￥/cm²。\n",
        "# 线宽/线距的加价，￥/cm²。\n",
        "# 孔径/孔盘的加价，￥/cm²。\n",
    };
    for (size_t t = 0; t < std::size(kSurchargeTables); ++t) {
        out += '\n';
        out += headings[t];
        out += '[' + std::string(kSurchargeTables[t].key) + "]\n";
        for (const Surcharge& row : *list.Surcharges(kSurchargeTables[t].control)) {
            // Entry texts are written as quoted keys, since any text can be an entry.
            Line(out, Quoted(row.text), row.rate, "￥/cm²");
        }
    }
    out += "\n# 各下拉框的选项，按显示的顺序；第一项是新窗口显示的内容。\n[choices]\n";
    const auto boxes = ChoiceBoxes();
    // Every box's list is written, so a list read back takes all its choices from the file.
    for (size_t b = 0; b < boxes.size(); ++b) {
        out += boxes[b]->key.toString().toStdString() + " = [";
        for (size_t e = 0; e < list.choices[b].size(); ++e) {
            out += (e ? ", " : "") + Quoted(list.choices[b][e]);
        }
        out += "]\n";
    }
    out += "\n# 网页报价（varnock-serve）接受的上限；超过的请求被拒绝。\n[door]\n";
    for (const DoorField& field : kDoorFields) {
        // A whole limit is written out in full (1000000, not 1e+06), as a shop would type it.
        const double value = list.door.*field.member;
        char buffer[32];
        const auto written =
            value == std::floor(value) && value < 0x1p53
                ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                : std::to_chars(buffer, buffer + sizeof buffer, value);
        Commented(out, std::string(field.key) + " = " + std::string(buffer, written.ptr),
                  field.comment);
    }
    out += "\n# 本店信息，印在客户打开的报价单上。\n[shop]\n";
    for (const ShopField& field : kShopFields) {
        Commented(out, std::string(field.key) + " = " + Quoted(list.shop.*field.member),
                  field.comment);
    }
    return out;
}

}  // namespace varnock
