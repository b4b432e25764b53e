/*
 * Describes command-line tools as tables of options and command shapes, and builds from them the
 * usage text, the QCommandLineParser options and the checks of a given command line. A caller
 * registers the options with AddOptions before parsing, explains a failed parse with ParseProblem,
 * and then uses ChooseCommand, CheckCommandUse and CheckNeededOptions in that order. A two-word
 * command name forms a family: the first word chooses it, and the second word is a positional
 * argument that the argument counts include. Usage lines are aligned by terminal columns, with
 * wide characters counted as two.
 */
#include "commandtable.h"

#include <algorithm>

namespace varnock::cli {

// A linear search by long name that returns nullptr when no option has that name.
const Option* FindOption(const CommandTool& tool, QStringView name) {
    const auto found = std::find_if(tool.options.begin(), tool.options.end(),
                                    [&](const Option& option) { return option.name == name; });
    return found == tool.options.end() ? nullptr : &*found;
}

namespace {

// Where a command's summary begins in the usage, counted after the two spaces of indent.
constexpr qsizetype kSummaryColumn = 25;

// "a", "a 或 b", "a、b 或 c".
QString OrList(const QStringList& items) {
    // An empty list gives an empty text and a single item gives itself, so only two or more items
    // get the separators.
    if (items.size() < 2) {
        return items.join(QString());
    }
    return items.mid(0, items.size() - 1).join(u"、") + u" 或 "_qs + items.back();
}

// "--name", or "-h" for a one-letter name.
QString Dashed(const QString& name) {
    return (name.size() == 1 ? u"-"_qs : u"--"_qs) + name;
}

// "--name VALUE" for an option that takes a value, "--name" for a flag.
QString OptionText(const CommandTool& tool, const QString& name) {
    // A name that is not in the tool, or an option without a value name, is shown as the bare
    // dashed name.
    const Option* option = FindOption(tool, name);
    return option && !option->valueName.isEmpty()
               ? Dashed(name) + u' ' + option->valueName.toUpper()
               : Dashed(name);
}

// How many columns a terminal gives a text: two for each wide (CJK) character.
qsizetype DisplayWidth(QStringView text) {
    // Each UTF-16 unit is counted separately, so a character outside the Basic Multilingual Plane
    // counts as two columns through its surrogate pair.
    qsizetype width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                          (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                          (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                          (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// "  left      right": the right part from its column, or on a line of its own below from that
// column when the left part reaches it.
QString AlignedLine(const QString& left, const QString& right) {
    QString text = u"  "_qs + left;
    if (right.isEmpty()) {
        return text + u'\n';
    }
    // With left text 10 columns wide, 15 spaces are added and the summary starts 27 columns in. At
    // 25 columns or more the summary moves to the next line, indented by 27 spaces.
    const qsizetype width = DisplayWidth(left);
    if (width >= kSummaryColumn) {
        text += u'\n' + QString(2 + kSummaryColumn, u' ');
    } else {
        text += QString(kSummaryColumn - width, u' ');
    }
    return text + right + u'\n';
}

// An argument with fixed words shows them joined by "|" and an optional one is bracketed, so mark
// shows "NUMBER draft|sent|won|lost" and reprice shows "[NUMBER]".
QString ArgumentsText(const CommandShape& command) {
    QStringList words;
    for (const Argument& argument : command.arguments) {
        const QString text = argument.words.isEmpty() ? argument.name : argument.words.join(u'|');
        words << (argument.optional ? u'[' + text + u']' : text);
    }
    return words.join(u' ');
}

}  // namespace

// The parts come in a fixed order: name, arguments, the group placeholder, then options. The OneOf
// options are written only once, at the first of them, as one choice such as "export
// --jsonl|--csv".
QString CommandUsage(const CommandTool& tool, const CommandShape& command) {
    QString line = command.name;
    if (!command.arguments.empty()) {
        line += u' ' + ArgumentsText(command);
    }
    if (!command.groups.isEmpty()) {
        line += u" ["_qs + command.groupText + u']';
    }
    bool oneOfShown = false;
    for (const OptionUse& use : command.options) {
        switch (use.need) {
            case Need::Optional:
                line += u" ["_qs + OptionText(tool, use.name) + u']';
                break;
            case Need::Required:
                line += u' ' + OptionText(tool, use.name);
                break;
            case Need::OneOf:
                if (!oneOfShown) {
                    QStringList names;
                    for (const OptionUse& other : command.options) {
                        if (other.need == Need::OneOf) {
                            names << u"--"_qs + other.name;
                        }
                    }
                    line += u' ' + names.join(u'|');
                    oneOfShown = true;
                }
                break;
            case Need::Unshown:
                break;
        }
    }
    return line;
}

// For "key add" this gives "key", and for a one-word name the whole name.
QString CommandWord(const CommandShape& command) {
    return command.name.section(u' ', 0, 0);
}

// Empty for a one-word name, which is how the rest of this code tells a family member from a plain
// command.
QString FamilyWord(const CommandShape& command) {
    return command.name.section(u' ', 1, 1);
}

// Keeps the order of first appearance and lists a family's word only once.
QStringList CommandWords(const std::vector<CommandShape>& commands) {
    QStringList words;
    for (const CommandShape& command : commands) {
        if (!words.contains(CommandWord(command))) {
            words << CommandWord(command);
        }
    }
    return words;
}

// The options the row lists, plus every option whose group the row names, such as each box option
// for a command with the "field" group.
QStringList TakenOptions(const CommandTool& tool, const CommandShape& command) {
    QStringList taken;
    for (const OptionUse& use : command.options) {
        taken << use.name;
    }
    for (const Option& option : tool.options) {
        if (!option.group.isEmpty() && command.groups.contains(option.group)) {
            taken << option.name;
        }
    }
    return taken;
}

// Counts the family word too, so "key add NAME" needs 2 positional words and "list" needs 0.
int LeastArguments(const CommandShape& command) {
    return int(std::count_if(command.arguments.begin(), command.arguments.end(),
                             [](const Argument& argument) { return !argument.optional; })) +
           (FamilyWord(command).isEmpty() ? 0 : 1);
}

int MostArguments(const CommandShape& command) {
    return int(command.arguments.size()) + (FamilyWord(command).isEmpty() ? 0 : 1);
}

// Plain commands come first and family members after them, each pass keeping the table's order.
QString CommandLines(const CommandTool& tool) {
    QString text;
    for (const bool family : {false, true}) {
        for (const CommandShape& command : tool.commands) {
            if (FamilyWord(command).isEmpty() == family) {
                continue;
            }
            text += AlignedLine(CommandUsage(tool, command), command.summary);
        }
    }
    return text;
}

// An option in a shown group is replaced by a single line for the group at the place of the
// group's first member. Options without a group, or in a group that is not shown, get a line each,
// with any one-letter name in front, as in "-h, --help".
QString OptionLines(const CommandTool& tool) {
    QString text;
    QStringList groupsShown;
    for (const Option& option : tool.options) {
        const auto group =
            std::find_if(tool.shownGroups.begin(), tool.shownGroups.end(),
                         [&](const OptionGroup& shown) { return shown.name == option.group; });
        if (!option.group.isEmpty() && group != tool.shownGroups.end()) {
            if (!groupsShown.contains(option.group)) {
                groupsShown << option.group;
                text += AlignedLine(group->shown, group->description);
            }
            continue;
        }
        QString names = OptionText(tool, option.name);
        if (!option.letter.isEmpty()) {
            names = Dashed(option.letter) + u", "_qs + names;
        }
        text += AlignedLine(names, option.description);
    }
    return text;
}

// Options marked byQt are skipped. The one-letter name, when there is one, becomes an alias of the
// long name.
void AddOptions(QCommandLineParser& parser, const std::vector<Option>& options) {
    for (const Option& option : options) {
        if (option.byQt) {
            continue;
        }
        QStringList names{option.name};
        if (!option.letter.isEmpty()) {
            names.prepend(option.letter);
        }
        parser.addOption(QCommandLineOption(names, option.description, option.valueName));
    }
}

// No positional word gives an empty problem, which the caller takes to mean that no command was
// written.
Chosen ChooseCommand(const std::vector<CommandShape>& commands, const QStringList& positional) {
    if (positional.isEmpty()) {
        return {};
    }
    const QString& word = positional.front();
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (CommandWord(commands[i]) == word) {
            rows.push_back(i);
        }
    }
    if (rows.empty()) {
        return {std::nullopt, QStringLiteral("未知的命令：%1（命令有 %2）")
                                  .arg(word, CommandWords(commands).join(u"、"))};
    }
    // A word with a single row and no family word is a plain command; anything else needs the
    // second word to pick the member.
    if (rows.size() == 1 && FamilyWord(commands[rows.front()]).isEmpty()) {
        return {rows.front(), {}};
    }
    QStringList members;
    for (const std::size_t row : rows) {
        // positional.value(1) is empty when there is no second word, so then no member matches and
        // the loop only collects the alternatives.
        if (FamilyWord(commands[row]) == positional.value(1)) {
            return {row, {}};
        }
        const QString arguments = ArgumentsText(commands[row]);
        // Each member is offered with its own arguments, such as "add NAME".
        members << (arguments.isEmpty() ? FamilyWord(commands[row])
                                        : FamilyWord(commands[row]) + u' ' + arguments);
    }
    const QString given = positional.value(1);
    return {std::nullopt,
            given.isEmpty()
                ? QStringLiteral("命令 %1 后面要写 %2").arg(word, OrList(members))
                : QStringLiteral("命令 %1 后面要写 %2，没有 %3").arg(word, OrList(members), given)};
}

// Every given option must be global or taken by this command, and a one-letter option is refused
// here whatever it is.
std::optional<QString> CheckCommandUse(const CommandTool& tool, const CommandShape& command,
                                       const QCommandLineParser& parser, qsizetype arguments) {
    const QString usage = CommandUsage(tool, command);
    const QStringList taken = tool.global + TakenOptions(tool, command);
    for (const QString& name : parser.optionNames()) {
        // A one-letter name (-h) is never a command's.
        if (name.size() == 1 || !taken.contains(name)) {
            return QStringLiteral("命令 %1 不接受选项 %2（用法：%3）")
                .arg(command.name, Dashed(name), usage);
        }
    }
    // The family's word is counted in the arguments, not in what its member takes.
    const int word = FamilyWord(command).isEmpty() ? 0 : 1;
    const int least = LeastArguments(command) - word;
    const int most = MostArguments(command) - word;
    // For "key revoke" with ["revoke", "alice"], arguments is 2, so given, least and most are all
    // 1.
    const qsizetype given = arguments - word;
    if (given < least || given > most) {
        const QString wanted = least == most
                                   ? QStringLiteral("%1 个参数").arg(least)
                                   : QStringLiteral("%1 到 %2 个参数").arg(least).arg(most);
        return QStringLiteral("命令 %1 要 %2，给了 %3 个（用法：%4）")
            .arg(command.name, wanted, QString::number(given), usage);
    }
    return std::nullopt;
}

// The OneOf options pass only when exactly one of them is set, and then each Required option must
// be set too. The first problem found is the only one reported.
std::optional<QString> CheckNeededOptions(const CommandTool& tool, const CommandShape& command,
                                          const QCommandLineParser& parser) {
    QStringList oneOf;
    int oneOfGiven = 0;
    for (const OptionUse& use : command.options) {
        if (use.need == Need::OneOf) {
            oneOf << Dashed(use.name);
            // The bool counts as 0 or 1, so two options set gives 2.
            oneOfGiven += parser.isSet(use.name);
        }
    }
    if (!oneOf.isEmpty() && oneOfGiven != 1) {
        return QStringLiteral("命令 %1 要 %2，只要其中一个（%3）")
            .arg(command.name, OrList(oneOf),
                 oneOfGiven == 0 ? QStringLiteral("一个也没有给")
                                 : QStringLiteral("给了 %1 个").arg(oneOfGiven));
    }
    for (const OptionUse& use : command.options) {
        if (use.need == Need::Required && !parser.isSet(use.name)) {
            return QStringLiteral("命令 %1 要选项 %2（用法：%3）")
                .arg(command.name, OptionText(tool, use.name), CommandUsage(tool, command));
        }
    }
    return std::nullopt;
}

// The first unknown option is reported before anything else. Otherwise only long options before
// "--" are scanned, for a flag given "=value" or a value option that ends the line without a
// value, and Qt's own text covers any other failure.
QString ParseProblem(const CommandTool& tool, const QCommandLineParser& parser,
                     const QStringList& arguments) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
        return QStringLiteral("未知的选项：%1（--help 列出每个命令的选项）")
            .arg(Dashed(unknown.front()));
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--") {
            break;
        }
        if (!argument.startsWith(u"--")) {
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        // With no "=", mid(2, -1) takes everything after the dashes; "--limit=5" gives "limit".
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const Option* option = FindOption(tool, name);
        if (!option) {
            continue;
        }
        if (option->valueName.isEmpty() && equals >= 0) {
            return QStringLiteral("选项 %1 不带值（给了 %2）").arg(Dashed(name), argument);
        }
        if (!option->valueName.isEmpty() && equals < 0 && i + 1 == arguments.size()) {
            return QStringLiteral("选项 %1 后面要写 %2")
                .arg(Dashed(name), option->valueName.toUpper());
        }
    }
    return QStringLiteral("命令行读不了（%1）").arg(parser.errorText());
}

// The what text carries its own trailing space, as in "选项 --status ".
QString WordProblem(const QString& what, const QStringList& words, const QString& given) {
    return QStringLiteral("%1要 %2 之一，不是 %3").arg(what, OrList(words), given);
}

}  // namespace varnock::cli
