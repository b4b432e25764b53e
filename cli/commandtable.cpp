#include "commandtable.h"

#include <algorithm>

namespace varnock::cli {

namespace {

// Where a command's summary begins in the usage, counted after the two spaces of indent.
constexpr qsizetype kSummaryColumn = 25;

const Option* FindOption(const CommandTool& tool, QStringView name) {
    const auto found = std::find_if(tool.options.begin(), tool.options.end(),
                                    [&](const Option& option) { return option.name == name; });
    return found == tool.options.end() ? nullptr : &*found;
}

// "a", "a or b", "a, b or c".
QString OrList(const QStringList& items) {
    if (items.size() < 2) {
        return items.join(QString());
    }
    return items.mid(0, items.size() - 1).join(u", ") + u" or "_qs + items.back();
}

QString ArgumentsText(const CommandShape& command) {
    QStringList words;
    for (const Argument& argument : command.arguments) {
        const QString text = argument.words.isEmpty() ? argument.name : argument.words.join(u'|');
        words << (argument.optional ? u'[' + text + u']' : text);
    }
    return words.join(u' ');
}

QString Synopsis(const CommandTool& tool, const CommandShape& command) {
    QString line = command.name;
    if (!command.arguments.empty()) {
        line += u' ' + ArgumentsText(command);
    }
    if (!command.groups.isEmpty()) {
        line += u" ["_qs + command.groupText + u']';
    }
    bool oneOfShown = false;
    for (const OptionUse& use : command.options) {
        const Option* option = FindOption(tool, use.name);
        const QString value =
            option && !option->valueName.isEmpty() ? u' ' + option->valueName.toUpper() : QString();
        switch (use.need) {
            case Need::Optional:
                line += u" [--"_qs + use.name + value + u']';
                break;
            case Need::Required:
                line += u" --"_qs + use.name + value;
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

}  // namespace

QString CommandWord(const CommandShape& command) {
    return command.name.section(u' ', 0, 0);
}

QString FamilyWord(const CommandShape& command) {
    return command.name.section(u' ', 1, 1);
}

QStringList CommandWords(const std::vector<CommandShape>& commands) {
    QStringList words;
    for (const CommandShape& command : commands) {
        if (!words.contains(CommandWord(command))) {
            words << CommandWord(command);
        }
    }
    return words;
}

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

int LeastArguments(const CommandShape& command) {
    return int(std::count_if(command.arguments.begin(), command.arguments.end(),
                             [](const Argument& argument) { return !argument.optional; })) +
           (FamilyWord(command).isEmpty() ? 0 : 1);
}

int MostArguments(const CommandShape& command) {
    return int(command.arguments.size()) + (FamilyWord(command).isEmpty() ? 0 : 1);
}

QString CommandLines(const CommandTool& tool) {
    QString text;
    for (const bool family : {false, true}) {
        for (const CommandShape& command : tool.commands) {
            if (FamilyWord(command).isEmpty() == family) {
                continue;
            }
            QString line = u"  "_qs + Synopsis(tool, command);
            if (!command.summary.isEmpty()) {
                line = line.leftJustified(2 + kSummaryColumn) + command.summary;
            }
            text += line + u'\n';
        }
    }
    return text;
}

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
        return {std::nullopt, QStringLiteral("unknown command %1 (%2)")
                                  .arg(word, CommandWords(commands).join(u", "))};
    }
    if (rows.size() == 1 && FamilyWord(commands[rows.front()]).isEmpty()) {
        return {rows.front(), {}};
    }
    QStringList members;
    for (const std::size_t row : rows) {
        if (FamilyWord(commands[row]) == positional.value(1)) {
            return {row, {}};
        }
        const QString arguments = ArgumentsText(commands[row]);
        members << (arguments.isEmpty() ? FamilyWord(commands[row])
                                        : FamilyWord(commands[row]) + u' ' + arguments);
    }
    return {std::nullopt, QStringLiteral("%1 takes %2").arg(word, OrList(members))};
}

std::optional<QString> CheckCommandUse(const CommandTool& tool, const CommandShape& command,
                                       const QCommandLineParser& parser, qsizetype arguments) {
    const QStringList taken = tool.global + TakenOptions(tool, command);
    for (const QString& name : parser.optionNames()) {
        // A one-letter name (-h) is never a command's.
        if (name.size() == 1 || !taken.contains(name)) {
            return QStringLiteral("%1 takes no --%2").arg(CommandWord(command), name);
        }
    }
    if (arguments < LeastArguments(command) || arguments > MostArguments(command)) {
        return QStringLiteral("%1 takes %2 argument(s); --help says which")
            .arg(CommandWord(command))
            .arg(LeastArguments(command));
    }
    return std::nullopt;
}

std::optional<QString> CheckNeededOptions(const CommandTool& tool, const CommandShape& command,
                                          const QCommandLineParser& parser) {
    QStringList oneOf;
    int oneOfGiven = 0;
    for (const OptionUse& use : command.options) {
        if (use.need == Need::OneOf) {
            oneOf << u"--"_qs + use.name;
            oneOfGiven += parser.isSet(use.name);
        }
    }
    if (!oneOf.isEmpty() && oneOfGiven != 1) {
        return QStringLiteral("%1 takes %2").arg(CommandWord(command), OrList(oneOf));
    }
    for (const OptionUse& use : command.options) {
        if (use.need == Need::Required && !parser.isSet(use.name)) {
            const Option* option = FindOption(tool, use.name);
            QString wanted = u"--"_qs + use.name;
            if (option && !option->valueName.isEmpty()) {
                wanted += u' ' + option->valueName.toUpper();
            }
            return QStringLiteral("%1 takes %2").arg(CommandWord(command), wanted);
        }
    }
    return std::nullopt;
}

}  // namespace varnock::cli
